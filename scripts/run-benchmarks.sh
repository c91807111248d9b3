#!/bin/sh
# Runs every benchmark of a build made with the "bench" preset and prints
# medians and ratios against the baselines measured in the same run.
#   scripts/run-benchmarks.sh [BUILD_DIR]
# BENCH_REPETITIONS (7), STARTUP_ROUNDS (30) and CLICK_ROUNDS (15) set the rounds.
set -eu
build=${1:-build-bench}
# Repetitions in random order, so that a slow spell of a shared machine does
# not fall on one benchmark alone.
reps="--benchmark_repetitions=${BENCH_REPETITIONS:-7} --benchmark_report_aggregates_only=true
--benchmark_enable_random_interleaving=true"

for bench in settings/settings_bench imaging/imaging_bench imaging/imageview_bench app/window_bench; do
    echo "== $bench"
    # shellcheck disable=SC2086
    "$build/bench/$bench" $reps
done

echo "== peak heap of a load and a close of an 18 MiB settings file"
"$build/bench/settings/settings_peak_memory"

echo "== one load of each large photograph (24 MP; 200 MP in every layout): time, peak memory, pixels against djpeg"
"$build/bench/imaging/imaging_peak_memory"

echo "== near-empty files at the bound of the data rule beside a 24 MP photograph; refusals above it"
"$build/bench/imaging/imaging_claim_bound" 7

echo "== files crafted to keep the decoder busy, and the real files with the most work, beside a 24 MP photograph"
"$build/bench/imaging/imaging_work_budget" 7

# Every repetition of a large photograph is a single load (STRIPS_REPETITIONS, 21).
echo "== decoding in strips on every core beside one decoder and the single-threaded floor"
"$build/bench/imaging/imaging_strips" --benchmark_repetitions="${STRIPS_REPETITIONS:-21}" \
    --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true

# The programs want a private runtime folder; without one Qt warns on every start.
runtime=$(mktemp -d)
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$runtime}"
. "$(dirname "$0")/xvfb.sh"
start_xvfb || { echo "run-benchmarks: Xvfb did not start" >&2; exit 1; }
trap 'kill $XVFB_PID 2>/dev/null; rm -rf "$runtime"' EXIT

echo "== start-up (process start to window mapped, Xvfb)"
"$build/bench/app/startup_bench" "${STARTUP_ROUNDS:-30}" \
    "$build/bench/app/minimal_window" "$build/bench/app/minimal_button_window" \
    "$build/src/app/tarnwell"

# The imaging benchmark made the photographs in /tmp.
echo "== click on buLoadRawImage to the picture on screen, beside djpeg's whole process (Xvfb)"
"$build/bench/app/click_bench" "${CLICK_ROUNDS:-15}" "$build/src/app/tarnwell" "$(command -v djpeg)" \
    /tmp/tarnwell-bench-6000x4000-baseline.jpg /tmp/tarnwell-bench-6000x4000-progressive.jpg \
    /tmp/tarnwell-bench-16320x12240-baseline.jpg /tmp/tarnwell-bench-16320x12240-progressive.jpg
