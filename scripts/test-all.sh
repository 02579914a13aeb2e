#!/usr/bin/env bash
# Runs every test: the unit and host tests of a Release build, the unit tests under
# AddressSanitizer + UBSan, and the threading and automation tests (the window's too) under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
ctest_args=(--output-on-failure -j"$jobs" --timeout 900)
# Test processes come and go on one X server; without -noreset the server resets whenever the last
# one leaves, and a process that connected in that moment loses the atoms it created beforehand.
xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")

echo "== Release build: unit, console and host tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
(cd build && "${xvfb[@]}" ctest "${ctest_args[@]}")

echo "== AddressSanitizer + UBSan: unit and console tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTOR_SANITIZE=address \
      -DZANTOR_BUILD_BENCH=OFF -DZANTOR_BUILD_TOOLS=OFF
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "${xvfb[@]}" ctest "${ctest_args[@]}" -L "unit|console")

echo "== ThreadSanitizer: threading tests"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTOR_SANITIZE=thread \
      -DZANTOR_BUILD_BENCH=OFF -DZANTOR_BUILD_TOOLS=OFF
cmake --build build-tsan -j"$jobs"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "${xvfb[@]}" ctest "${ctest_args[@]}" -R "Threading|Concurrency|EditorThreads|Automation")
