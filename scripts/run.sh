#!/usr/bin/env bash
# Installs what is missing, builds, starts the local backend stand-in with its seed data,
# and runs Kavelin against it. Without a display it starts a virtual one (Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
KAVELIN_WITH_RUN_DEPS=1 "$root/scripts/deps.sh"
"$root/scripts/build.sh"
build=${KAVELIN_BUILD_DIR:-$root/build}

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [[ -x "$build/bin/kavelin-standin" ]]; then
  "$build/bin/kavelin-standin" --port 54321 --seed &
  pids+=($!)
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && "${QT_QPA_PLATFORM:-}" != offscreen ]]; then
  Xvfb :77 -screen 0 1280x800x24 >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=:77
  sleep 1
fi

export KAVELIN_PROFILE_DIR=${KAVELIN_PROFILE_DIR:-$build/profile}
"$build/bin/Kavelin" "$@"
