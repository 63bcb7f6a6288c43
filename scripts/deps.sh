#!/usr/bin/env bash
# Makes sure the Debian packages the project builds with are installed.
# As root it installs what is missing; otherwise it names the missing packages and fails.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache lld pkg-config python3
  # clang is the build's compiler where installed (CMakeLists.txt); its runtime holds the sanitizers.
  clang libclang-rt-dev
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-svg-dev qt6-multimedia-dev libqt6sql6-sqlite
  qt6-image-formats-plugins
  qcoro-qt6-dev nlohmann-json3-dev libsimdjson-dev qtkeychain-qt6-dev libgl-dev
  fonts-noto-color-emoji dbus-daemon
  # Qt's own texts in French (standard buttons, file dialogs, input menus).
  qt6-translations-l10n
  # The Debian package's desktop entry is checked with desktop-file-validate.
  desktop-file-utils
  libbenchmark-dev
  libssl-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  # WhatsApp call audio: webrtcbin (bad), ICE (nice), Opus and the test tone (base), the level meter (good).
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
)
if [[ "${KAVELIN_WITH_RUN_DEPS:-0}" == 1 ]]; then
  packages+=(xvfb)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
