#!/usr/bin/env bash
# Builds and prints the figures that tell whether the build stays healthy: compiler calls,
# CPU seconds of the build, wall time and the compiler-cache hit rate of this build alone.
#   scripts/build-stats.sh [--clean] [cmake options…]
# --clean removes the build folder first (a cold build, as on a fresh clone; the cache stays).
# KAVELIN_BUILD_DIR and KAVELIN_BUILD_TYPE are honoured as by scripts/build.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVELIN_BUILD_DIR:-$root/build}
if [[ "${1:-}" == "--clean" ]]; then
  shift
  rm -rf "$build"
fi
mkdir -p "$build"
rm -f "$build/ccache-stats.log"
times=$(mktemp)
trap 'rm -f "$times"' EXIT
if [[ -x /usr/bin/time ]]; then
  /usr/bin/time -f '%U %S %e' -o "$times" "$root/scripts/build.sh" "$@"
else
  start=$(date +%s)
  "$root/scripts/build.sh" "$@"
  echo "0 0 $(( $(date +%s) - start ))" >"$times"
fi
read -r user sys wall <"$times"

calls=0 hits=0 misses=0 uncacheable=0
if [[ -f "$build/ccache-stats.log" ]] && command -v ccache >/dev/null; then
  stats=$(CCACHE_STATSLOG="$build/ccache-stats.log" ccache --show-log-stats --verbose 2>/dev/null || true)
  hits=$(awk -F: '/^ *Hits:/ {split($2, a, "/"); gsub(/ /, "", a[1]); print a[1]; exit}' <<<"$stats")
  misses=$(awk -F: '/^ *Misses:/ {split($2, a, "/"); gsub(/ /, "", a[1]); print a[1]; exit}' <<<"$stats")
  uncacheable=$(awk -F: '/^ *Uncacheable calls:/ {split($2, a, "/"); gsub(/ /, "", a[1]); print a[1]; exit}' <<<"$stats")
  hits=${hits:-0} misses=${misses:-0} uncacheable=${uncacheable:-0}
  calls=$((hits + misses + uncacheable))
fi
rate="n/a"
if ((hits + misses > 0)); then
  rate=$(awk -v h="$hits" -v m="$misses" 'BEGIN {printf "%.1f %%", 100 * h / (h + m)}')
fi
echo "compiler calls:   $calls (cache hits $hits, misses $misses, uncacheable $uncacheable)"
echo "cache hit rate:   $rate"
echo "CPU seconds:      $(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.0f (user %.0f, system %.0f)", u + s, u, s}')"
echo "wall seconds:     $wall on $(nproc) cores"
