#!/usr/bin/env bash
# Installs every dependency (scripts/setup.sh), then builds and runs the whole test
# suite twice: in Release (build/release) and with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/asan). When clang is there it also builds, without
# running them, the libFuzzer targets (build/fuzz), so that they keep building.
# Exits non-zero when a build or a test fails.
#
# Extra arguments go to both ctest runs (e.g. `bash scripts/test.sh -R Sha1`).
# Environment:
#   KORVANE_DEPS_PREFIX       dependency prefix (default ~/.cache/korvane-deps)
#   KORVANE_JOBS              parallel jobs (default: nproc)
#   KORVANE_ASAN_EXCLUDE      ctest label regex left out of the sanitizer run (default: slow;
#                             empty runs everything)
#   KORVANE_SOAK=1            also run the tests labelled net-soak (minutes of online play)
#   KORVANE_TEST_TIMEOUT      per-test timeout in seconds (default 900)
#   KORVANE_SKIP_SETUP=1      do not run scripts/setup.sh
#   KORVANE_SKIP_ASAN=1       only the Release build
#   KORVANE_SKIP_FUZZ=1       no fuzz build
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PREFIX="${KORVANE_DEPS_PREFIX:-$HOME/.cache/korvane-deps}"
JOBS="${KORVANE_JOBS:-$(nproc)}"
ASAN_EXCLUDE="${KORVANE_ASAN_EXCLUDE-slow}"
TIMEOUT="${KORVANE_TEST_TIMEOUT:-900}"
SOAK="${KORVANE_SOAK:-0}"
export KORVANE_DEPS_PREFIX="$PREFIX" KORVANE_JOBS="$JOBS"

log() { printf '[test] %s\n' "$*" >&2; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

if [ "${KORVANE_SKIP_SETUP:-0}" != 1 ]; then
  bash "$ROOT/scripts/setup.sh"
fi

# Window tests get a virtual display when there is none, and a session bus with it:
# with a display but no bus, libdbus tries to autolaunch one and leaks when that fails.
RUNNER=()
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  RUNNER=(dbus-run-session --)
fi
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  RUNNER+=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# build NAME CMAKE_ARGS...: configures and builds build/NAME (only the target
# TARGET when that is set).
build() {
  local name=$1 t0
  shift
  t0=$(now)
  cmake -S "$ROOT" -B "$ROOT/build/$name" -G Ninja \
    -DKORVANE_REQUIRE_ALL_DEPS=ON -DKORVANE_DEPS_PREFIX="$PREFIX" "$@" >"$ROOT/build/$name.configure.log" 2>&1 \
    || { cat "$ROOT/build/$name.configure.log" >&2; log "$name: configure failed"; return 1; }
  cmake --build "$ROOT/build/$name" -j "$JOBS" ${TARGET:+--target "$TARGET"} || { log "$name: build failed"; return 1; }
  log "$name: configured and built in $(since "$t0")"
}

# run_tests NAME CTEST_ARGS...: runs ctest in build/NAME, keeping its output in
# build/NAME.ctest.log; QUIET=1 writes only the log (for a run in the background).
# LOG_AS names the log instead of NAME.
run_tests() {
  local name=$1 t0 rc=0 logf="$ROOT/build/${LOG_AS:-$1}.ctest.log"
  shift
  t0=$(now)
  if [ "${QUIET:-0}" = 1 ]; then
    "${RUNNER[@]}" ctest --test-dir "$ROOT/build/$name" --output-on-failure -j "$JOBS" \
      --timeout "$TIMEOUT" "$@" >"$logf" 2>&1 || rc=$?
  else
    "${RUNNER[@]}" ctest --test-dir "$ROOT/build/$name" --output-on-failure -j "$JOBS" \
      --timeout "$TIMEOUT" "$@" 2>&1 | tee "$logf" || rc=$?
  fi
  log "$name: tests ran in $(since "$t0")"
  return "$rc"
}

# Prints ctest's summary lines: the pass count and the list of failed tests.
summary() {
  local name=$1 logf="$ROOT/build/$1.ctest.log"
  echo "== $name"
  if [ -f "$logf" ]; then
    sed -n -e '/tests passed/p' -e '/^The following tests FAILED:/,/^Errors while running CTest/p' \
      -e '/No tests were found/p' "$logf"
  else
    echo "not run"
  fi
}

mkdir -p "$ROOT/build"
rm -f "$ROOT"/build/{release,release-realtime,asan}.ctest.log
status=0
start=$(now)

with_asan=1
[ "${KORVANE_SKIP_ASAN:-0}" = 1 ] && with_asan=0

# The Release tests run in the background while the sanitizer build compiles: a few
# long single-threaded suites would otherwise leave most cores idle. Tests labelled
# realtime (whole player runs paced by the wall clock, with sound) wait until the
# compiler and the other tests are done and then run one at a time, so a loaded
# machine cannot starve them; one that still loses to a stall elsewhere on the
# machine gets up to two more tries.
release_pid=
release_built=0
if build release -DCMAKE_BUILD_TYPE=Release; then
  release_built=1
  if [ "$with_asan" = 1 ]; then
    QUIET=1 run_tests release -LE 'realtime|net-soak' "$@" &
    release_pid=$!
  else
    run_tests release -LE 'realtime|net-soak' "$@" || status=1
  fi
else
  status=1
fi

asan_built=0
if [ "$with_asan" = 1 ]; then
  # Debug keeps assertions; -O1 keeps the CPU suites quick under the sanitizers.
  if build asan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON \
    -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"; then
    asan_built=1
  else
    status=1
  fi
fi

# The fuzz targets need clang's libFuzzer. Only they are built (with ccache when
# it is there), while the Release tests run.
fuzz_result="skipped (no clang)"
if [ "${KORVANE_SKIP_FUZZ:-0}" = 1 ]; then
  fuzz_result="skipped"
elif command -v clang >/dev/null && command -v clang++ >/dev/null; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  if TARGET=fuzz_targets build fuzz -DCMAKE_BUILD_TYPE=Release -DKORVANE_FUZZ=ON -DKORVANE_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER="$(command -v clang)" -DCMAKE_CXX_COMPILER="$(command -v clang++)" "${launcher[@]}"; then
    fuzz_result="built"
  else
    fuzz_result="FAILED"
    status=1
  fi
fi

if [ -n "$release_pid" ]; then
  wait "$release_pid" || status=1
  echo "======== release tests"
  cat "$ROOT/build/release.ctest.log"
fi
if [ "$release_built" = 1 ]; then
  echo "======== release tests paced by the wall clock"
  paced=realtime
  [ "$SOAK" = 1 ] && paced='realtime|net-soak'
  LOG_AS=release-realtime run_tests release -L "$paced" -j 1 --repeat until-pass:3 "$@" || status=1
fi

if [ "$asan_built" = 1 ]; then
  echo "======== sanitizer tests"
  asan_args=()
  exclude="$ASAN_EXCLUDE"
  [ "$SOAK" != 1 ] && exclude="${exclude:+$exclude|}net-soak"
  [ -n "$exclude" ] && asan_args=(-LE "$exclude")
  run_tests asan "${asan_args[@]}" "$@" || status=1
fi

echo
echo "======== test summary ($(since "$start"))"
summary release
[ "$release_built" = 1 ] && summary release-realtime
[ "$with_asan" = 1 ] && summary asan
echo "== fuzz targets: $fuzz_result"
for name in release asan; do
  if [ -f "$ROOT/build/$name.ctest.log" ] && grep -q 'No tests were found' "$ROOT/build/$name.ctest.log"; then
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "FAILED"
else
  echo "PASSED"
fi
exit "$status"
