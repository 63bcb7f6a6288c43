#!/usr/bin/env bash
# Configures and builds into build/ (or $KAVELIN_BUILD_DIR) with Ninja.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVELIN_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${KAVELIN_BUILD_TYPE:-Debug} "$@" >/dev/null
# New Q_OBJECT headers that arrive through a merge can leave AUTOMOC's timestamp stale;
# dropping it makes moc re-check its (cached) inputs, which costs little.
find "$build" -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build "$build" --parallel "$(nproc)"
