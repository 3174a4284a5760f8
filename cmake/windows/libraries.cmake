# The libraries of the Windows edition, cross-built from Debian's sources by
# scripts/build-windows.sh into ZORBEL_WINDOWS_DEPS. They get the target names the Linux build
# finds on the system, so the targets below them read the same on both systems.
set(ZORBEL_WINDOWS_DEPS "$ENV{ZORBEL_WINDOWS_DEPS}" CACHE PATH "Cross-built libraries for Windows")
if(NOT EXISTS "${ZORBEL_WINDOWS_DEPS}/lib/libcurl.a")
  message(FATAL_ERROR "No cross-built libraries in '${ZORBEL_WINDOWS_DEPS}': build with scripts/build-windows.sh")
endif()
set(D ${ZORBEL_WINDOWS_DEPS})

# Windows 10 calls, the wide-character forms of the Windows API, and no min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)

# Threads::Threads: winpthreads, linked statically by the toolchain.
find_package(Threads REQUIRED)

function(zorbel_windows_lib name)
  cmake_parse_arguments(A "" "" "FILES;INCLUDES;DEFINES;LINK" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set(files "")
  foreach(f IN LISTS A_FILES)
    list(APPEND files ${D}/lib/${f})
  endforeach()
  set_target_properties(${name} PROPERTIES
    INTERFACE_LINK_LIBRARIES "${files};${A_LINK}"
    INTERFACE_INCLUDE_DIRECTORIES "${D}/include;${A_INCLUDES}"
    INTERFACE_COMPILE_DEFINITIONS "${A_DEFINES}")
endfunction()

zorbel_windows_lib(ZLIB::ZLIB FILES libz.a)
zorbel_windows_lib(PkgConfig::ZSTD FILES libzstd.a)
zorbel_windows_lib(PkgConfig::DEFLATE FILES libdeflate.a)
zorbel_windows_lib(PkgConfig::ARCHIVE FILES libarchive_static.a DEFINES LIBARCHIVE_STATIC
  LINK "PkgConfig::ZSTD;ZLIB::ZLIB;bcrypt")
zorbel_windows_lib(CURL::libcurl FILES libcurl.a DEFINES CURL_STATICLIB
  LINK "ZLIB::ZLIB;ws2_32;wldap32;crypt32;secur32;bcrypt;advapi32;normaliz")
zorbel_windows_lib(PkgConfig::STB FILES libstb.a INCLUDES ${D}/include/stb)
zorbel_windows_lib(PkgConfig::FREETYPE FILES libfreetype.a INCLUDES ${D}/include/freetype2 LINK ZLIB::ZLIB)
zorbel_windows_lib(nlohmann_json::nlohmann_json)
zorbel_windows_lib(glfw FILES libglfw3.a LINK "opengl32;gdi32")
zorbel_windows_lib(OpenGL::GL LINK opengl32)

add_library(imgui_sys INTERFACE)
target_include_directories(imgui_sys SYSTEM INTERFACE ${D}/include/imgui ${D}/include/imgui/backends)
target_compile_definitions(imgui_sys INTERFACE IMGUI_ENABLE_FREETYPE)
target_link_libraries(imgui_sys INTERFACE ${D}/lib/libimgui.a PkgConfig::FREETYPE PkgConfig::STB glfw OpenGL::GL)

# SHA-256 through the system's own cryptography; pictures through stb_image.
set(ZORBEL_CORE_SYSTEM_LIBS bcrypt)
