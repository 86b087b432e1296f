#!/bin/sh
# Runs every test: installs what building, testing and the benchmarks need
# when it is missing, then
#  1. a Release build with its unit tests and tool tests, for the ordinary
#     build and again for the BMI2 build (skipped, with a note, on a
#     processor without BMI1/BMI2), and the benchmark programs (built, not run),
#  2. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
#  3. the worker pool's, the multi-threaded engine's and the tool's thread
#     tests built with ThreadSanitizer,
#  4. the libFuzzer targets, each for a short run (FUZZ_SECONDS, default 60).
# JOBS sets the parallel jobs (default: the number of processors).
# Every option is set, so a folder configured otherwise before (./build.sh
# turns the tests off in build/) is brought back to a full test build, and a
# stage that finds no test fails.
set -e
cd "$(dirname "$0")"
scripts/install-deps build test bench
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

# The number of tests ctest knows in a build folder.
test_count() {
  ctest --test-dir "$1" -N | sed -n 's/^Total Tests: *//p'
}

echo "== release build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVEXA_TESTS=ON -DVEXA_BENCH=ON -DVEXA_SANITIZE=OFF -DVEXA_FUZZ=OFF >/dev/null
cmake --build build -j "$JOBS"
build/tests/vexa_bmi2_guard /bin/true >/dev/null ||
  echo "note: this processor lacks BMI1/BMI2 or LZCNT: the BMI2 build's tests are skipped"
ctest --test-dir build -j "$JOBS" --no-tests=error --output-on-failure

echo "== sanitizer build and tests"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXA_TESTS=ON -DVEXA_BENCH=OFF -DVEXA_SANITIZE=ON -DVEXA_FUZZ=OFF >/dev/null
cmake --build build-sanitize -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize -j "$JOBS" --no-tests=error --output-on-failure

release_count=$(test_count build)
sanitize_count=$(test_count build-sanitize)
if [ "$release_count" != "$sanitize_count" ]; then
  echo "the release build has $release_count tests but the sanitizer build $sanitize_count"
  exit 1
fi

echo "== thread sanitizer build and the thread tests"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXA_TESTS=ON -DVEXA_BENCH=OFF -DVEXA_SANITIZE=OFF -DVEXA_TSAN=ON -DVEXA_FUZZ=OFF >/dev/null
cmake --build build-tsan -j "$JOBS" --target vexa_compress_tests vexa_cli_tests
# Every test that starts threads; a reported race fails the test.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan -j "$JOBS" --no-tests=error --output-on-failure \
  -R '^(WorkerPool|MultiThreaded|ToolThreads)\.'

echo "== fuzz targets (${FUZZ_SECONDS}s each)"
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXA_TESTS=OFF -DVEXA_BENCH=OFF -DVEXA_SANITIZE=OFF -DVEXA_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$JOBS"
nfuzz=0
for f in build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  nfuzz=$((nfuzz + 1))
  name=$(basename "$f")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$name"
  [ -d "$seeds" ] || seeds=""
  echo "-- $name"
  log="build-fuzz/$name.log"
  if ! "$f" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "$corpus" $seeds >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz target $name failed"
    exit 1
  fi
  tail -n 4 "$log"
done
if [ "$nfuzz" = 0 ]; then
  echo "no fuzz target was built"
  exit 1
fi
echo "== all tests passed ($release_count tests in each of the release and sanitizer builds, $nfuzz fuzz targets)"
