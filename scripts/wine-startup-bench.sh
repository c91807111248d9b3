#!/usr/bin/env bash
# Start-up of Tarnwell.exe under Wine beside the bare Qt window program
# (bench/app/minimal_window.cpp) cross-built the same way: median milliseconds
# from process start to the window being mapped on the session's X server, and
# their ratio. bench/app/startup_bench.cpp, built for this machine, does the
# timing; the programs run in turn, round after round.
#   scripts/wine-startup-bench.sh [BUILD_DIR [ROUNDS]]   (build-windows, 30)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-windows}
rounds=${2:-${STARTUP_ROUNDS:-30}}
build=$(cd "$build" && pwd)

cmake --build "$build" --target tarnwell minimal_window >/dev/null
host=$build/host
mkdir -p "$host"
g++ -O2 -std=c++20 -o "$host/startup_bench" "$here/../bench/app/startup_bench.cpp" -lxcb
# startup_bench starts a program without arguments: one small launcher each.
# The settings file goes beside the copy in $host, not beside the build's program.
cp "$(find "$build" -name Tarnwell.exe -not -path "*/host/*" | head -n1)" "$host/"
cp "$(find "$build" -name minimal_window.exe | head -n1)" "$host/"
for name in Tarnwell minimal_window; do
    printf '#!/bin/sh\nexec wine "%s"\n' "$host/$name.exe" >"$host/$name"
    chmod +x "$host/$name"
done
exec "$here/wine-env.sh" "$build" "$host/startup_bench" "$rounds" "$host/minimal_window" "$host/Tarnwell"
