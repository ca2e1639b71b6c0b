#!/usr/bin/env bash
# The project's entry points for a fresh machine:
#   scripts/dev.sh demo   install, build, program a simulated CP2102 and show it before and after
#   scripts/dev.sh test   install, build every preset, run every test, and install, run and
#                         remove the Debian package
#   scripts/dev.sh bench  install, build, time a programming run and a station's bridge, count their USB transfers,
#                         time the simulated bridge's count call early and late in a shift, and time taking a
#                         serial from the database ledger
#   scripts/dev.sh fuzz [seconds]  run each fuzz target longer (default 600 s)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Configures and builds a preset: every target, or the targets named after it.
build() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" ${1:+--target "$@"}
}

demo() {
  # Only what it runs: both programs, the USB module they are linked against
  # and the simulated one.
  build default stelloprog stelloprog_show cp210x_sim
  local dir=$root/build/demo
  rm -rf "$dir" && mkdir -p "$dir"
  cp modules/sim/examples/factory-cp2102.json "$dir/state.json"
  echo 12345678 >"$dir/serial.txt"
  # Both programs against the simulated bridge in $dir/state.json.
  sim() {
    (cd "$dir" && CP210X_SIM_STATE=$dir/state.json LD_LIBRARY_PATH=$root/build/default/sim "$@")
  }
  echo "== stelloprog-show: the simulated bridge before"
  sim "$root/build/default/app/stelloprog-show"
  echo "== stelloprog -v -p serial.txt"
  local rc=0
  sim "$root/build/default/app/stelloprog" -v -p serial.txt || rc=$?
  echo "== exit code $rc"
  echo "== stelloprog-show: the simulated bridge after"
  sim "$root/build/default/app/stelloprog-show"
  echo "== its state file ($dir/state.json)"
  cat "$dir/state.json"
  return $rc
}

# The tests' PostgreSQL clusters (tests/pg_cluster.sh), one per preset's
# build, stopped and removed however the run ends; ctest's fixture stops
# them too, but not when ctest itself is killed.
stop_clusters() {
  local info
  for info in "$root"/build/*/pg-cluster/cluster.txt "$root"/build/default/pg-bench/cluster.txt; do
    [ -f "$info" ] && tests/pg_cluster.sh stop "$info"
  done
  return 0
}

test_all() {
  trap stop_clusters EXIT
  for preset in default clang sanitize; do
    echo "== preset $preset"
    build "$preset"
    ctest --preset "$preset"
  done
  debian_package
  windows
  fuzz 20
  # The program and the USB module on a real kernel USB stack, in a VM.
  echo "== VM stage"
  vm/run.sh build/default
}

# The Debian package of build/default: built, then installed on this machine,
# run and removed again (as root, through sudo when needed).
debian_package() {
  echo "== Debian package"
  cmake --build --preset default --target package
  local version sudo=""
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/default/CMakeCache.txt)
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo packaging/debian/test.sh "build/default/stelloprog_${version}_$(dpkg --print-architecture).deb"
}

# The Windows programs: both built and their imports checked, and each run
# through the whole-program cases of build/default under Wine; then the zip.
windows() {
  for preset in mingw-x64 mingw-x86; do
    echo "== preset $preset"
    build "$preset"
    ctest --preset "$preset"
  done
  cmake --build --preset mingw-x64 --target package
}

# Runs each fuzz target for $1 seconds, starting from the seeds in fuzz/corpus;
# what it finds beyond them is kept in build/fuzz/corpus, crashes in build/fuzz.
fuzz() {
  local seconds=${1:-20} dir=$root/build/fuzz
  echo "== fuzz targets, ${seconds}s each"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target fuzz_serialfile fuzz_cmdline fuzz_statefile fuzz_usbanswers fuzz_journal
  for target in serialfile cmdline statefile usbanswers journal; do
    mkdir -p "$dir/corpus/$target"
    # The USB module keeps its state from one input to the next, which a leak
    # check after every input would scan each time, at a tenth of the speed.
    local leaks=1
    [ "$target" = usbanswers ] && leaks=0
    (cd "$dir" && "$dir/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -detect_leaks=$leaks \
      "$dir/corpus/$target" "$root/fuzz/corpus/$target")
  done
}

bench() {
  build default
  "$root/build/default/tests/bench_program" "$root/build/default/app/stelloprog" \
    "$root/build/default/app/stelloprog-station" "$root/build/default/sim" 200 \
    "$root/build/default/usb" "$root/build/default/fakeusb"
  # A serial taken from the database ledger, on a cluster of its own.
  local info=$root/build/default/pg-bench/cluster.txt
  trap stop_clusters EXIT
  tests/pg_cluster.sh start "$info"
  STELLOPROG_PG_CLUSTER=$info "$root/build/default/ledger/bench_ledger" 500
  tests/pg_cluster.sh stop "$info"
}

scripts/setup.sh
case "${1:-}" in
  demo) demo ;;
  test) test_all ;;
  bench) bench ;;
  fuzz) fuzz "${2:-600}" ;;
  *) echo "usage: scripts/dev.sh demo|test|bench|fuzz [seconds]" >&2; exit 2 ;;
esac
