#!/bin/sh
# Runs each libFuzzer target of a "fuzz" preset build for a while.
#   scripts/run-fuzzers.sh [BUILD_DIR] [SECONDS]
set -eu
build=${1:-build-fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")/.." && pwd)

for target in settings jpeg; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    seeds=""
    case $target in
        jpeg) seeds="$here/tests/data $here/resources/sample" ;;
    esac
    echo "== fuzz_$target ($seconds s)"
    # shellcheck disable=SC2086
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -print_final_stats=1 "$corpus" $seeds
done
