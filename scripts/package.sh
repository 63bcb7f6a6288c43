#!/usr/bin/env bash
# Makes Kavelin's Debian package: a release build of the program in build-package/, then CPack.
#   ./scripts/package.sh               -> build-package/kavelin_<version>_<arch>.deb
#   ./scripts/package.sh <build dir>   packages a build folder that is already configured
# Install it with: sudo apt install ./build-package/kavelin_<version>_<arch>.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
if (($# == 0)); then
  build=$root/build-package
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVELIN_TESTS=OFF -DKAVELIN_BENCH=OFF >/dev/null
else
  build=$(cd "$1" && pwd)
fi
cmake --build "$build" --parallel "$(nproc)" --target Kavelin app kavelin_icons
rm -f "$build"/kavelin_*.deb
# Only what the package holds: the program is built above, nothing else is needed for it.
(cd "$build" && cpack -G DEB -D CPACK_CMAKE_GENERATOR=Ninja >/dev/null)
ls "$build"/kavelin_*.deb
