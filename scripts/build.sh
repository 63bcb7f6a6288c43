#!/usr/bin/env bash
# Configures and builds into build/ (or $KAVELIN_BUILD_DIR) with Ninja.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVELIN_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${KAVELIN_BUILD_TYPE:-Debug} "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
