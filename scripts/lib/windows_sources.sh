# Sourced by scripts/build-windows.sh: fetches the Debian source packages of the libraries into
# $CACHE/sources. The newest version the archive lists is the one wanted, since Debian's security
# fixes arrive as newer versions (+deb12uN). A mirror that lists a version but does not serve its
# files (one without the security suite's sources) makes the build fall back to the next version:
# that is said loudly, naming what the fallback lacks, and a later run that can download the newer
# version builds it. That is for development only: a release build (ZORBEL_RELEASE=1) never ships a
# library without its security fixes, and stops there instead.

# Warnings about missing fixes, printed again at the end of the build.
SOURCE_WARNINGS=()

# suite_of PACKAGE VERSION: the suite whose Sources list that version (e.g. bookworm-security).
suite_of() {
  apt-cache madison "$1" | awk -F' [|] ' -v v="$2" '$2 == v && /Sources/ { split($3, a, " "); sub(/\/.*/, "", a[2]); print a[2]; exit }'
}

# changes_between PACKAGE NEWER OLDER: the CVE names (or else the first lines) of the change log
# entries in NEWER after OLDER, read from one binary package of NEWER (binaries download where the
# sources do not). Kept in the cache beside the sources; empty when nothing could be read.
changes_between() {
  local p=$1 newer=$2 older=$3
  local note="$CACHE/sources/${p}_${newer//:/%}.changes"
  if [ ! -e "$note" ]; then
    local tmp b binaries
    tmp=$(mktemp -d)
    binaries=$(apt-cache showsrc "$p" | awk -v v="$newer" '
      /^Package:/ { bin = "" } /^Binary:/ { bin = $0 } /^Version:/ && $2 == v && bin { print bin; exit }' |
      sed 's/^Binary: //; s/,/ /g')
    for b in $binaries; do
      (cd "$tmp" && apt-get download -qq "$b=$newer" >/dev/null 2>&1) || continue
      dpkg-deb --fsys-tarfile "$tmp"/*.deb | tar -xO --wildcards './usr/share/doc/*/changelog.Debian.gz' 2>/dev/null |
        gzip -dc >"$tmp/changelog" 2>/dev/null || true
      [ -s "$tmp/changelog" ] && break
      rm -f "$tmp"/*.deb
    done
    if [ -s "$tmp/changelog" ]; then
      local changes cves
      changes=$(dpkg-parsechangelog -l "$tmp/changelog" --since "$older" -S Changes 2>/dev/null || true)
      cves=$(grep -o 'CVE-[0-9]*-[0-9]*' <<<"$changes" | sort -u | tr '\n' ' ')
      if [ -n "$cves" ]; then echo "${cves% }"; else grep '^ *\*' <<<"$changes" | head -n3 | sed 's/^ *\* *//'; fi >"$note"
    else
      : >"$note"
    fi
    rm -rf "$tmp"
  fi
  cat "$note"
}

warn_fallback() {
  local p=$1 newer=$2 older=$3 suite changes
  suite=$(suite_of "$p" "$newer")
  changes=$(changes_between "$p" "$newer" "$older")
  if [ "${ZORBEL_RELEASE:-}" = 1 ]; then
    echo "ERROR: the source of $p $newer${suite:+ ($suite)} does not download from this machine's archive," \
      "and a release build is never made from $p $older, which lacks its fixes${changes:+: $changes}." \
      "Use a mirror that serves $newer (the security suite's sources)." >&2
    return 1
  fi
  local text="WARNING: the source of $p $newer${suite:+ ($suite)} does not download from this machine's archive:"
  text+=" the Windows edition is built from $p $older, WITHOUT the fixes of $newer"
  text+="${changes:+: $changes}. A run that can download $newer rebuilds $p with them."
  echo "$text" >&2
  SOURCE_WARNINGS+=("$text")
}

# fetch_source PACKAGE VARIABLE: sets VARIABLE to the version whose source is in
# $CACHE/sources/PACKAGE_VERSION, downloading it first when needed.
fetch_source() {
  local p=$1 v dir newest=""
  local -n into=$2
  for v in $(apt-cache showsrc "$p" | awk '/^Version:/ { print $2 }' | sort -u -r -V); do
    [ -n "$newest" ] || newest=$v
    dir="$CACHE/sources/${p}_${v//:/%}"
    if [ ! -e "$dir/.fetched" ]; then
      rm -rf "$dir" && mkdir -p "$dir"
      if ! (cd "$dir" && apt-get source -qq --download-only "$p=$v" >fetch.log 2>&1); then
        rm -rf "$dir"
        continue
      fi
      touch "$dir/.fetched"
    fi
    [ "$v" = "$newest" ] || warn_fallback "$p" "$newest" "$v" || return 1
    into=$v
    return 0
  done
  echo "No source of $p downloads from the archive." >&2
  return 1
}
