#!/usr/bin/env bash
# Installs what is missing, builds, starts the local backend stand-in with its seed data,
# and runs Kavelin against it once the stand-in listens. Without a display it starts a virtual
# one (Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
KAVELIN_WITH_RUN_DEPS=1 "$root/scripts/deps.sh"
# Self-update: a local release key pair under the build folder (made once, never committed).
# The program is built with its public half; the stand-in signs its catalog with the private one.
release_keys=${KAVELIN_BUILD_DIR:-$root/build}/release-key
if [[ ! -s "$release_keys/private.hex" ]]; then
  mkdir -p "$release_keys"
  chmod 700 "$release_keys"
  openssl genpkey -algorithm ed25519 -out "$release_keys/private.pem" 2>/dev/null
  chmod 600 "$release_keys/private.pem"
  (umask 077; openssl pkey -in "$release_keys/private.pem" -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n' \
    > "$release_keys/private.hex")
  openssl pkey -in "$release_keys/private.pem" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n' \
    > "$release_keys/public.hex"
fi
cmake -S "$root" -B "${KAVELIN_BUILD_DIR:-$root/build}" -G Ninja \
  -DKAVELIN_RELEASE_PUBLIC_KEY="$(cat "$release_keys/public.hex")" >/dev/null
export KAVELIN_STANDIN_RELEASE_KEY_FILE="$release_keys/private.hex"
export KAVELIN_STANDIN_RELEASE_BUILD=${KAVELIN_STANDIN_RELEASE_BUILD:-15}
# KAVELIN_RUN_TARGETS builds only what the program needs (a worktree that keeps its build small).
if [[ -n "${KAVELIN_RUN_TARGETS:-}" ]]; then
  cmake --build "${KAVELIN_BUILD_DIR:-$root/build}" --parallel "$(nproc)" \
    --target Kavelin app kavelin-standin kavelin-fake-notifications
else
  "$root/scripts/build.sh"
fi
build=${KAVELIN_BUILD_DIR:-$root/build}

pids=()
state=$(mktemp -d)
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$state"
}
trap cleanup EXIT

# Waits until `test` succeeds, at most `seconds`; fails when the process `pid` ends first.
wait_for() {
  local what=$1 pid=$2 seconds=$3 test=$4
  for ((i = 0; i < seconds * 20; i++)); do
    if eval "$test"; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then echo "run.sh: $what stopped before it was ready" >&2; return 1; fi
    sleep 0.05
  done
  echo "run.sh: $what not ready after ${seconds} s" >&2
  return 1
}

if [[ -x "$build/bin/kavelin-standin" ]]; then
  # Its console lines pass through (the e-mail codes of local sign-ins show there); the first
  # one says it listens, with its seed loaded.
  "$build/bin/kavelin-standin" --port 54321 --seed > >(while IFS= read -r line; do
    printf '%s\n' "$line"
    if [[ $line == "standin listening on "* ]]; then : > "$state/standin-ready"; fi
  done) &
  standin=$!
  pids+=("$standin")
  wait_for "the stand-in" "$standin" 120 '[[ -e "$state/standin-ready" ]]'
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && "${QT_QPA_PLATFORM:-}" != offscreen ]]; then
  Xvfb :77 -screen 0 1280x800x24 >/dev/null 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  wait_for "Xvfb" "$xvfb" 30 '[[ -S /tmp/.X11-unix/X77 ]]'
  export DISPLAY=:77
fi

# Without a desktop session there is no notification server: a private session bus carries the
# build's fake one, which prints each desktop notification Kavelin sends.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && -x "$build/bin/kavelin-fake-notifications" ]] && command -v dbus-daemon >/dev/null; then
  dbus-daemon --session --nofork --nopidfile --print-address=1 > "$state/bus-address" &
  pids+=("$!")
  wait_for "the session bus" "$!" 30 '[[ -s "$state/bus-address" ]]'
  export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$state/bus-address")
  "$build/bin/kavelin-fake-notifications" &
  pids+=("$!")
fi

export KAVELIN_PROFILE_DIR=${KAVELIN_PROFILE_DIR:-$build/profile}
"$build/bin/Kavelin" "$@"
