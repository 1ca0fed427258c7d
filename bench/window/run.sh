#!/usr/bin/env bash
# Runs the window benchmarks on a private session bus (the state object asks
# the Secret Service for the studio key): bench/window/run.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
bus="$here/../../tests/state/with-private-bus.sh"
"$bus" -- "$build/bench/quor_bench_window_stall" "${STALL_MEGABYTES:-500}" 100
"$bus" -- "$build/bench/quor_bench_window_start" "${START_ROUNDS:-15}" 100
