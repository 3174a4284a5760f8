# Sourced by scripts/build-windows.sh. Cross-builds the libraries of the Windows edition from
# Debian's source packages into one prefix folder, each library once: a library whose stamp is
# there is not built again. Every function runs in the unpacked source folder of its package.

WIN_ROOT="$PWD"
WIN_TOOLCHAIN="$WIN_ROOT/cmake/windows/mingw-w64-x86_64.cmake"
WIN_NICE=(nice -n 19 ionice -c3)
# ccache keeps the objects of the CMake-built libraries too (CMake takes its compiler launcher from
# the environment): a new cache folder then costs little more than the configure steps. Paths are
# taken relative to the cache folder, which holds both the sources and the headers installed so far.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$CACHE" CCACHE_NOHASHDIR=1
fi

# cmake_dep SOURCE-DIR BUILD-DIR [cmake options...]: configure, build and install one CMake project.
cmake_dep() {
  local src=$1 bld=$2
  shift 2
  "${WIN_NICE[@]}" cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$DEPS" -DCMAKE_PREFIX_PATH="$DEPS" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >"$bld.configure.log"
  "${WIN_NICE[@]}" ninja -C "$bld" -j2 install >"$bld.build.log"
}

# Debian's zlib source carries no Windows makefile: the library is its fifteen C files.
dep_zlib() {
  local f objs=()
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
    trees uncompr zutil; do
    "${WIN_NICE[@]}" x86_64-w64-mingw32-gcc-posix -O2 -c "$f.c" -o "$f.o"
    objs+=("$f.o")
  done
  x86_64-w64-mingw32-ar rcs libz.a "${objs[@]}"
  install -D -m644 zlib.h zconf.h -t "$DEPS/include"
  install -D -m644 libz.a -t "$DEPS/lib"
}

dep_libzstd() {
  cmake_dep build/cmake "$PWD/_build" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF \
    -DZSTD_LEGACY_SUPPORT=OFF
}

# The static library only: the Makefile names it libdeflatestatic.lib for mingw.
dep_libdeflate() {
  "${WIN_NICE[@]}" make -j2 CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
    libdeflatestatic.lib >build.log
  install -D -m644 libdeflate.h -t "$DEPS/include"
  install -D -m644 libdeflatestatic.lib "$DEPS/lib/libdeflate.a"
}

# libarchive 3.6 makes its shared library beside the static one whatever BUILD_SHARED_LIBS says: only
# the static one is built, and installed by hand with the two public headers.
dep_libarchive() {
  "${WIN_NICE[@]}" cmake -S . -B _build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$DEPS" -DBUILD_TESTING=OFF \
    -DENABLE_ZLIB=ON -DENABLE_ZSTD=ON -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF \
    -DENABLE_LZMA=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
    -DENABLE_PCREPOSIX=OFF -DENABLE_ICONV=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
    -DENABLE_CAT=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_TEST=OFF -DENABLE_WERROR=OFF \
    -DENABLE_INSTALL=OFF -DZLIB_LIBRARY="$DEPS/lib/libz.a" -DZLIB_INCLUDE_DIR="$DEPS/include" \
    -DZSTD_LIBRARY="$DEPS/lib/libzstd.a" -DZSTD_INCLUDE_DIR="$DEPS/include" >_build.configure.log
  "${WIN_NICE[@]}" ninja -C _build -j2 archive_static >_build.build.log
  install -D -m644 libarchive/archive.h libarchive/archive_entry.h -t "$DEPS/include"
  install -D -m644 _build/libarchive/libarchive_static.a -t "$DEPS/lib"
}

# libcurl speaks HTTP(S) only, with the system's own TLS (Schannel) and certificate store.
dep_curl() {
  cmake_dep . "$PWD/_build" -DBUILD_CURL_EXE=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_WINDOWS_SSPI=ON -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=ON -DENABLE_MANUAL=OFF \
    -DENABLE_UNICODE=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_STATIC_CRT=OFF \
    -DZLIB_LIBRARY="$DEPS/lib/libz.a" -DZLIB_INCLUDE_DIR="$DEPS/include"
}

dep_freetype() {
  cmake_dep . "$PWD/_build" -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON \
    -DZLIB_LIBRARY="$DEPS/lib/libz.a" -DZLIB_INCLUDE_DIR="$DEPS/include"
}

dep_glfw3() {
  cmake_dep . "$PWD/_build" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF \
    -DGLFW_INSTALL=ON
}

dep_imgui() {
  cmake_dep "$WIN_ROOT/cmake/windows/imgui" "$PWD/_build" -DIMGUI_SRC="$PWD" \
    -DZLIB_LIBRARY="$DEPS/lib/libz.a" -DZLIB_INCLUDE_DIR="$DEPS/include"
}

# The stb headers, and one object with the implementations the launcher uses (Debian's libstb
# carries them the same way).
dep_libstb() {
  install -D -m644 stb_image.h stb_image_write.h stb_image_resize.h -t "$DEPS/include/stb"
  cat >stb_impl.c <<'IMPL'
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb_image.h"
#include "stb_image_write.h"
#include "stb_image_resize.h"
IMPL
  "${WIN_NICE[@]}" x86_64-w64-mingw32-gcc-posix -O2 -c stb_impl.c -o stb_impl.o
  rm -f libstb.a
  x86_64-w64-mingw32-ar rcs libstb.a stb_impl.o
  install -D -m644 libstb.a -t "$DEPS/lib"
}

# The tests' HTTP client for the dev studio's controls: the library's own single header.
dep_cpp-httplib() {
  install -D -m644 httplib.h -t "$DEPS/include"
}

dep_googletest() {
  cmake_dep /usr/src/googletest "$PWD/_build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

dep_nlohmann_json() {
  mkdir -p "$DEPS/include"
  cp -r /usr/include/nlohmann "$DEPS/include/"
}
