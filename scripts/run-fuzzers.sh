#!/bin/sh
# Runs each libFuzzer target of a "fuzz" preset build for a while.
#   scripts/run-fuzzers.sh [BUILD_DIR] [SECONDS]
# Findings (crash-*, timeout-*, oom-*) are written to BUILD_DIR/findings/TARGET/.
set -eu
build=${1:-build-fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")/.." && pwd)

for target in settings jpeg; do
    corpus="$build/corpus/$target"
    findings="$build/findings/$target"
    mkdir -p "$corpus" "$findings"
    seeds=""
    options=""
    case $target in
        settings)
            # Checked-in seeds of the file's forms: byte-order mark, comments, case, quotes,
            # integer forms, long lines, line ends, duplicates (fuzz/corpus/settings).
            seeds="$here/fuzz/corpus/settings"
            ;;
        jpeg)
            # Checked-in seeds in every coding (fuzz/corpus/jpeg, made by jpeg_fixture_tool).
            seeds="$here/fuzz/corpus/jpeg $here/resources/sample"
            # Inputs up to 1 MiB, so that large and many-scan pictures are tried; an input that
            # takes longer than 30 s (a legitimate picture of the largest size takes a few
            # seconds with the sanitizers) counts as a finding.
            options="-max_len=1048576 -timeout=30"
            ;;
    esac
    echo "== fuzz_$target ($seconds s)"
    # shellcheck disable=SC2086
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2560 \
        -artifact_prefix="$findings/" -print_final_stats=1 $options "$corpus" $seeds
done
