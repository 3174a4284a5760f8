#!/usr/bin/env bash
# SHA-256 of a 1 GiB file: the launcher's file digest against `openssl dgst -sha256`, alternating
# in one run so both see the same machine load and a warm page cache. Prints the medians and a
# last line "ratio: X" (ours / openssl; lower is better).
#
# usage: bench/bench_sha256.sh [path/to/sha256_file] [rounds]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
ours="${1:-$here/../build/bench/sha256_file}"
rounds="${2:-7}"
[[ -x "$ours" ]] || { echo "build the sha256_file target first (looked for $ours)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
file="$work/one_gib.bin"
head -c 1073741824 /dev/urandom > "$file"
cat "$file" > /dev/null  # warm the page cache so the disk is not what is measured

now() { date +%s.%N; }
elapsed() { # command... -> seconds
    local start end
    start="$(now)"
    "$@" > "$work/out"
    end="$(now)"
    echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

expected="$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)"
got="$("$ours" "$file" | cut -d' ' -f1)"
[[ "$got" == "$expected" ]] || { echo "digest mismatch: $got vs $expected" >&2; exit 1; }

: > "$work/ours.txt"
: > "$work/openssl.txt"
for ((i = 1; i <= rounds; i++)); do
    if (( i % 2 )); then
        elapsed "$ours" "$file" >> "$work/ours.txt"
        elapsed openssl dgst -sha256 "$file" >> "$work/openssl.txt"
    else
        elapsed openssl dgst -sha256 "$file" >> "$work/openssl.txt"
        elapsed "$ours" "$file" >> "$work/ours.txt"
    fi
done

ours_median="$(median < "$work/ours.txt")"
openssl_median="$(median < "$work/openssl.txt")"
printf 'rounds: %d, file: 1 GiB\n' "$rounds"
printf 'sha256_file_hex median: %.3f s\n' "$ours_median"
printf 'openssl dgst median:    %.3f s\n' "$openssl_median"
printf 'ratio: %.3f\n' "$(echo "$ours_median / $openssl_median" | bc -l)"
