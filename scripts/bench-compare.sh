#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Compares the channel's cost with that of another commit (by default the tag pre-sessions) in one
# measurement: builds the benchmarks of this tree and of that commit, then runs the two programs
# alternately, each run pinned to one core with its repetitions randomly interleaved, and prints
# the medians per 512-sample block: the session (1, 2 and 8 instances on one console, default and
# hot settings), the channel alone at default settings, and the two model floors.
#
# The other commit's tree is exported into build/compare-<commit> and built there (kept for the
# next comparison). Both programs are built from this tree's comparison benchmarks
# (bench/ChannelFeed.h, ChannelBench.cpp, SessionBench.cpp, FloorBench.cpp, IirFloor.h), which
# replace the other commit's benchmarks there (all but the file with the program's main), so both
# measure exactly the same thing; they use only the processor's and the models' public interfaces.
#
#   scripts/bench-compare.sh [-r ref] [-n runs] [-c core] [-p repetitions] [-t min-time] [-f factors]
#                            [-o folder]
#     -r  the commit to compare with (default pre-sessions)
#     -n  runs of each program, alternating (default 5)
#     -c  the core to pin the runs to (default 3)
#     -p  repetitions per run (default 3)
#     -t  minimum time per repetition in seconds (default 0.3)
#     -f  oversampling indices, 1 2x .. 4 16x (default "1 4")
#     -o  keep each run's JSON results in this folder, relative to the repository (default: a
#         temporary folder, removed)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

ref=pre-sessions runs=5 core=3 reps=3 min_time=0.3 factors="1 4" out=""
while getopts "r:n:c:p:t:f:o:" opt; do
    case $opt in
        r) ref=$OPTARG ;;
        n) runs=$OPTARG ;;
        c) core=$OPTARG ;;
        p) reps=$OPTARG ;;
        t) min_time=$OPTARG ;;
        f) factors=$OPTARG ;;
        o) out=$OPTARG ;;
        *) sed -n '2,23p' "$0"; exit 2 ;;
    esac
done
[[ $runs =~ ^[0-9]+$ && $core =~ ^[0-9]+$ && $reps =~ ^[0-9]+$ && $min_time =~ ^[0-9.]+$ && $factors =~ ^[1-4\ ]+$ ]] \
    || { echo "bad option value" >&2; exit 2; }
sha=$(git rev-parse --verify --quiet "$ref^{commit}") || { echo "no commit named $ref" >&2; exit 2; }

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS="pch_defines,time_macros"
jobs=3
sources=(ChannelFeed.h ChannelBench.cpp SessionBench.cpp FloorBench.cpp IirFloor.h)
options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DZANTOR_BUILD_TESTS=OFF -DZANTOR_BUILD_HOST_TESTS=OFF
         -DZANTOR_BUILD_TOOLS=OFF -DZANTOR_BUILD_BENCH=ON)

if [[ -n $out ]]; then
    mkdir -p "$out"
    work=$(cd "$out" && pwd)
    rm -f "$work"/baseline-*.json "$work"/now-*.json
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi

echo "== This tree's benchmarks"
cmake -S . -B build >/dev/null
cmake --build build -j"$jobs" --target zantor_bench
now_bin=$root/build/bench/zantor_bench

echo "== The benchmarks of $ref (${sha:0:10})"
# The tree goes to build/compare-<commit>, its build folder to build/ inside it: the paths ccache
# sees relative to each tree are then the same in both builds, and unchanged files hit the cache.
base_src=$root/build/compare-${sha:0:12}
base_build=$base_src/build
mkdir -p "$base_src"
find "$base_src" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
git archive "$sha" | tar -x -C "$base_src"
for f in "$base_src"/bench/*.cpp; do # the program's main stays
    grep -Eq 'BENCHMARK_MAIN|int main' "$f" || rm -f "$f"
done
for f in "${sources[@]}"; do
    cp "bench/$f" "$base_src/bench/$f"
done
# Helpers those benchmarks include that an older tree may not have yet.
for f in tools/MessageLoop.h; do
    [[ -e $base_src/$f ]] || cp "$f" "$base_src/$f"
done
CCACHE_BASEDIR="$base_src" cmake -S "$base_src" -B "$base_build" "${options[@]}" >/dev/null
CCACHE_BASEDIR="$base_src" cmake --build "$base_build" -j"$jobs" --target zantor_bench
base_bin=$base_build/bench/zantor_bench

f="${factors// /|}"
filter="^BM_Session<.*>/[128]/($f)/[01]$|^BM_Channel<.*>/($f)/0$|^BM_RecurrencesAndSolves/($f)/|^BM_TransformerCoresAndTransistors/($f)/"
for ((r = 1; r <= runs; ++r)); do
    order=(baseline now)
    ((r % 2 == 0)) && order=(now baseline)
    for which in "${order[@]}"; do
        bin=$base_bin
        [[ $which == now ]] && bin=$now_bin
        echo "== run $r of $runs: $which"
        taskset -c "$core" "$bin" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
            --benchmark_enable_random_interleaving=true --benchmark_min_time="$min_time" \
            --benchmark_report_aggregates_only=false --benchmark_format=json \
            --benchmark_out="$work/$which-$r.json" --benchmark_out_format=json >/dev/null
    done
done

python3 - "$work" "$ref" <<'EOF'
import glob, json, os, re, statistics, sys

work, ref = sys.argv[1], sys.argv[2]
times = {}  # (which, name) -> per-block microseconds of every repetition of every run
for path in glob.glob(os.path.join(work, "*.json")):
    which = os.path.basename(path).split("-")[0]
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("run_type") != "iteration" or "per_block" not in b:
                continue
            times.setdefault((which, b["run_name"]), []).append(b["per_block"] * 1e6)

def med(which, name):
    v = times.get((which, name))
    return statistics.median(v) if v else None

names = sorted({n for _, n in times})
factors = sorted({int(m.group(1)) for n in names for m in [re.search(r"/(\d)/[01]$", n)] if m and "Session" in n})

def fmt(x):
    return f"{x:8.0f}" if x is not None else "       -"

def ratio(a, b):
    return f"{a / b:6.2f}" if a is not None and b is not None and b > 0 else "     -"

print(f"\nMedian CPU time per 512-sample block of one instance, microseconds (baseline: {ref})")
for idx in factors:
    fx = 1 << idx
    print(f"\n{fx}x")
    print(f"  {'':34} {'baseline':>8} {'now':>8} {'now/base':>8}   {'now / one alone':>18}")
    for setting, hot in (("defaults", 0), ("hot", 1)):
        for prec in ("float", "double"):
            one = med("now", f"BM_Session<{prec}>/1/{idx}/{hot}")
            for count in (1, 2, 8):
                name = f"BM_Session<{prec}>/{count}/{idx}/{hot}"
                b, n = med("baseline", name), med("now", name)
                if b is None and n is None:
                    continue
                print(f"  session {prec:6} {count} inst. {setting:9}  {fmt(b)} {fmt(n)}   {ratio(n, b)}   {ratio(n, one):>18}")
    for prec in ("float", "double"):
        name = f"BM_Channel<{prec}>/{idx}/0"
        b, n = med("baseline", name), med("now", name)
        if b is not None or n is not None:
            print(f"  channel {prec:6} alone   defaults    {fmt(b)} {fmt(n)}   {ratio(n, b)}")
    for setting, hot in (("defaults", 0), ("hot", 1)):
        for label, bench in (("floor recurrences+solves", "BM_RecurrencesAndSolves"),
                             ("floor cores+transistors", "BM_TransformerCoresAndTransistors")):
            name = f"{bench}/{idx}/{hot}"
            b, n = med("baseline", name), med("now", name)
            print(f"  {label:24} {setting:9} {fmt(b)} {fmt(n)}   {ratio(n, b)}")
    print("  channel double defaults / floor, now:"
          f" recurrences and solves {ratio(med('now', f'BM_Channel<double>/{idx}/0'), med('now', f'BM_RecurrencesAndSolves/{idx}/0')).strip()},"
          f" cores and transistors {ratio(med('now', f'BM_Channel<double>/{idx}/0'), med('now', f'BM_TransformerCoresAndTransistors/{idx}/0')).strip()}")
runs = {len(v) for v in times.values()}
print(f"\n(medians of {min(runs) if runs else 0}-{max(runs) if runs else 0} repetitions each, over all runs)")
EOF
