#!/usr/bin/env bash
# CI: the Debian package of a built tree holds the program, its data folder, the desktop entry
# and the icons; the entry validates; and the program unpacked from the package alone reaches its
# sign-in page (offscreen) against the stand-in.
#   scripts/check_package.sh [build dir]   (default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
deb=$("$root/scripts/package.sh" "$build" | tail -n 1)
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Depends
# What the program links, and what it opens by name at run time (FFmpeg), are both declared.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libavcodec qt6-translations-l10n; do
  grep -q "$package" <<<"$depends" || { echo "the package does not depend on $package" >&2; exit 1; }
done

listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
expected=(./usr/bin/kavelin ./usr/lib/kavelin/Kavelin ./usr/lib/kavelin/data/libapp.so
          ./usr/share/applications/kavelin.desktop ./usr/share/icons/hicolor/scalable/apps/kavelin.svg)
for size in 16 24 32 48 64 128 256 512; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/kavelin.png")
done
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$listing" || { echo "the package lacks $path" >&2; exit 1; }
done
if grep -E '(standin|test_|bench)' <<<"$listing"; then
  echo "the package holds files of the tests or the stand-in" >&2
  exit 1
fi

unpacked=$(mktemp -d)
state=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$unpacked" "$state"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/kavelin.desktop"
# Every library of ours resolves inside the unpacked tree, none in the build folder.
for binary in "$unpacked/usr/lib/kavelin/Kavelin" "$unpacked/usr/lib/kavelin/data/libapp.so"; do
  if ldd "$binary" | grep -E "not found|$build"; then
    echo "$binary does not find its libraries in the package" >&2
    exit 1
  fi
done

# The program from the unpacked tree, through the command's link, with a profile of its own.
"$build/bin/kavelin-standin" --port 54321 --seed >"$state/standin.log" 2>&1 &
pids+=("$!")
for _ in $(seq 1 600); do
  grep -q "standin listening on " "$state/standin.log" && break
  sleep 0.1
done
grep -q "standin listening on " "$state/standin.log" || { echo "the stand-in did not start" >&2; exit 1; }
# A temporary folder of its own: a Kavelin already running here would take the start over.
mkdir -p "$state/tmp"
QT_QPA_PLATFORM=offscreen KAVELIN_PROFILE_DIR="$state/profile" TMPDIR="$state/tmp" \
  "$unpacked/usr/bin/kavelin" >"$state/kavelin.log" 2>&1 &
pids+=("$!")
for _ in $(seq 1 600); do
  grep -q "\[GATE\] shows screen=sign-in" "$state/kavelin.log" && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "\[GATE\] shows screen=sign-in" "$state/kavelin.log"; then
  echo "the packaged program did not reach its sign-in page:" >&2
  tail -n 40 "$state/kavelin.log" >&2
  tail -n 20 "$state/standin.log" >&2
  exit 1
fi
echo "the packaged program reached its sign-in page"
