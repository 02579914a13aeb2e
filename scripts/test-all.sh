#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every test: the unit, console and host tests of a Release build, the unit and console tests
# under AddressSanitizer + UBSan, and the threading and automation tests (the window's too) under
# ThreadSanitizer. Each stage builds only what it runs; the sanitizer builds need no bundle, no
# skins and no tools. At the end it prints each stage's build and test wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# The test programs use precompiled headers; ccache caches their compiles only with these.
export CCACHE_SLOPPINESS="pch_defines,time_macros"
# Many tests spend much of their time waiting (on windows, timers and child processes): twice as
# many of them as cores keep the cores busy.
ctest_args=(--output-on-failure -j"$((2 * jobs))" --timeout 900)
# Test processes come and go on one X server; without -noreset the server resets whenever the last
# one leaves, and a process that connected in that moment loses the atoms it created beforehand.
xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")
# The tests that the ThreadSanitizer stage runs, by name.
threaded="Threading|Concurrency|EditorThreads|Automation"

timings=()
stage_start=0
start_timer() { stage_start=$SECONDS; }
stop_timer() { timings+=("$(printf '%-44s %3d min %02d s' "$1" $(((SECONDS - stage_start) / 60)) $(((SECONDS - stage_start) % 60)))"); }
print_timings() {
    echo "== Wall time per stage"
    printf '%s\n' "${timings[@]}"
}
trap print_timings EXIT

echo "== Format: the house style (.clang-format) over the tracked C and C++ sources"
start_timer
# Debian's clang-format 14, the version the style file is written for (others lay out some
# constructs differently). The run stops here, before any build, naming the files that differ.
formatter=clang-format-14
git rev-parse --is-inside-work-tree >/dev/null
mapfile -d '' -t sources < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.inl' '*.mm')
if ((${#sources[@]})) && ! report=$("$formatter" --dry-run -Werror "${sources[@]}" 2>&1); then
    echo "not in the house format (run $formatter -i on these):" >&2
    offending=$(sed -nE 's/^(.+):[0-9]+:[0-9]+: error: .*/\1/p' <<<"$report" | sort -u)
    if [ -n "$offending" ]; then
        sed 's/^/  /' <<<"$offending" >&2
    else
        echo "$report" >&2
    fi
    exit 1
fi
stop_timer "Format check"

echo "== Release build: unit, console and host tests"
start_timer
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANTOR_WERROR=ON
cmake --build build -j"$jobs"
stop_timer "Release build"
start_timer
(cd build && "${xvfb[@]}" ctest "${ctest_args[@]}")
stop_timer "Release tests"

echo "== AddressSanitizer + UBSan: unit and console tests"
start_timer
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTOR_SANITIZE=address -DZANTOR_WERROR=ON \
      -DZANTOR_BUILD_BENCH=OFF -DZANTOR_BUILD_TOOLS=OFF -DZANTOR_BUILD_HOST_TESTS=OFF
cmake --build build-asan -j"$jobs" --target zantor_unit_tests zantor_console_tests
stop_timer "AddressSanitizer + UBSan build"
start_timer
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "${xvfb[@]}" ctest "${ctest_args[@]}" -L "unit|console")
stop_timer "AddressSanitizer + UBSan tests"

echo "== ThreadSanitizer: threading tests"
start_timer
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTOR_SANITIZE=thread -DZANTOR_WERROR=ON \
      -DZANTOR_BUILD_BENCH=OFF -DZANTOR_BUILD_TOOLS=OFF -DZANTOR_BUILD_HOST_TESTS=OFF \
      "-DZANTOR_UNIT_TESTS_MATCHING=$threaded"
cmake --build build-tsan -j"$jobs" --target zantor_unit_tests zantor_console_tests
stop_timer "ThreadSanitizer build"
# The stage runs every test of the Release build that the pattern names, and nothing less.
if ! diff <(cd build && ctest -N -R "$threaded" | grep -E '^ *Test +#' | sed -E 's/.*: //' | sort) \
          <(cd build-tsan && ctest -N -R "$threaded" | grep -E '^ *Test +#' | sed -E 's/.*: //' | sort); then
    echo "the ThreadSanitizer build lacks threading tests that the Release build has (see above)" >&2
    exit 1
fi
start_timer
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "${xvfb[@]}" ctest --output-on-failure -j"$jobs" --timeout 900 -R "$threaded")
stop_timer "ThreadSanitizer tests"
