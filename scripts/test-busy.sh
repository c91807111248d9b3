#!/bin/sh
# The whole suite on a busy machine: clones the committed HEAD into a fresh
# temporary folder, keeps every processor busy with one spinning process each (at
# the priority of the tests, so that they really compete), builds there and runs
# `make test` N times (default 10). Prints each run's time and the tests that
# failed, and exits non-zero when any run failed.
#   scripts/test-busy.sh [N]
# Each run's output and ctest's full log are kept in the folder named at the start;
# the clone is removed at the end.
set -eu

runs=${1:-10}
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-busy.XXXXXX")
# Open to others as a checkout is: the storage tests run the build's tools as another user.
chmod 755 "$work"
busy=""
job=""
finish() {
    # shellcheck disable=SC2086
    [ -z "$busy" ] || kill $busy 2>/dev/null || true
    [ -z "$job" ] || kill -- "-$job" 2>/dev/null || true
    rm -rf "$work/clone"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

# Runs a command in a process group of its own, which an interrupted script ends whole.
in_group() {
    setsid "$@" &
    job=$!
    status=0
    wait "$job" || status=$?
    job=""
    return "$status"
}

git clone -q "$repo" "$work/clone"
cd "$work/clone"
cores=$(nproc)
echo "test-busy: $(git log -1 --format='%h %s') in $work, $runs runs beside $cores busy processes"
i=0
while [ "$i" -lt "$cores" ]; do
    sh -c 'while :; do :; done' &
    busy="$busy $!"
    i=$((i + 1))
done

start=$(date +%s)
if ! in_group make build >"$work/build.log" 2>&1; then
    echo "test-busy: the build failed, see $work/build.log"
    exit 1
fi
echo "build: $(($(date +%s) - start)) s"

failed_runs=0
run=1
while [ "$run" -le "$runs" ]; do
    start=$(date +%s)
    if in_group make test >"$work/run-$run.log" 2>&1; then
        failures="none"
    else
        failed_runs=$((failed_runs + 1))
        # ctest ends with "The following tests FAILED:", then "  167 - e2e_placement (Failed)".
        failures=$(sed -n '/The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' \
            "$work/run-$run.log" | tr '\n' ' ')
        [ -n "$failures" ] || failures="make failed before any test, see run-$run.log"
    fi
    cp build/Testing/Temporary/LastTest.log "$work/run-$run.ctest.log" 2>/dev/null || true
    echo "run $run: $(($(date +%s) - start)) s, failed: $failures"
    run=$((run + 1))
done

echo "test-busy: $failed_runs of $runs runs failed; logs in $work"
[ "$failed_runs" -eq 0 ]
