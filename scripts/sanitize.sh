#!/usr/bin/env bash
# Builds the launcher, the tools and the tests under a sanitizer and runs the tests that fit it:
#   scripts/sanitize.sh address [ctest args]   AddressSanitizer and UBSan (build-asan/): every test
#   scripts/sanitize.sh thread [ctest args]    ThreadSanitizer (build-tsan/): every test that runs
#                                              more than one thread (see ONE_THREAD_SUITES)
# Every process of the run reports into one folder: the test program, and the launchers, dev
# studios and stand-in programs it starts, whose own output the tests may not show. Any report
# fails the run, as does any failed test. Arguments after the sanitizer go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

# The thread run leaves out the suites whose tests run on one thread and start no process (parsers,
# formats, rules, the UI kit, folder moves); everything else starts background jobs, the desktop
# thread, the control listener, a dev studio or the real launcher, and runs under ThreadSanitizer.
ONE_THREAD_SUITES='CommandLine|Catalogue|CleanServerText|FirstCodePoints|ServerJson|EntryNameDecoding|SafeEntryPath|PictureCodec|SettingsFormat|SettingsFiles|SettingsFolders|DesktopEntryText|UserDirs|CheckboxRow|Ellipsized|Fonts|HitLayer|HitOrder|HoverText|LauncherButton|Palette|ShortPath|TextBlock|TextField|AccountLink|ChatLink|VersionWithDate|SelfUpdateRules|AccountRules|DownloadContentLength|DownloadDigest|NewsCacheName|HttpOrigins|Opener|GamesFolder|InstalledVersion|GameSwitcher|Package'

sanitizer=${1:-}
shift || true
case "$sanitizer" in
  address) build_dir=build-asan; tests=() ;;
  thread) build_dir=build-tsan; tests=(-E "^([A-Za-z]+/)?($ONE_THREAD_SUITES)\.") ;;
  *) echo "usage: $0 address|thread [ctest args]" >&2; exit 2 ;;
esac

scripts/setup.sh --packages-only
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORBEL_WERROR=ON -DZORBEL_STDLIB_ASSERTIONS=ON \
  -DZORBEL_BUILD_BENCH=OFF -DZORBEL_SANITIZE="$sanitizer" >/dev/null
ninja -C "$build_dir" -j"${ZORBEL_JOBS:-2}"

reports="$PWD/$build_dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
common="log_path=$reports/report:log_exe_name=1"
export ASAN_OPTIONS="$common:check_initialization_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="$common:print_stacktrace=1"
# GLib, GTK, D-Bus, Mesa and the other system libraries are not built with ThreadSanitizer: it sees
# only the copies, fills and frees they make through the C library, never their own atomics and
# futex locks, and so reports races between their threads that are not there. Those accesses are
# left out; every access of the launcher's own code is still checked.
export TSAN_OPTIONS="$common:ignore_noninstrumented_modules=1:suppressions=$PWD/tests/sanitizers/tsan.supp:second_deadlock_stack=1"
# The Package tests take apart the Release build's package, which the plain run covers.
unset ZORBEL_PACKAGE_DEB

. scripts/lib/test_session.sh
status=0
run_ctest "$build_dir" "${tests[@]}" "$@" || status=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "Sanitizer reports ($sanitizer):" >&2
  for report in "$reports"/*; do
    echo "--- $(basename "$report")" >&2
    cat "$report" >&2
  done
  status=1
fi
exit "$status"
