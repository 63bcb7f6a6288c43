#!/usr/bin/env bash
# Compiler launcher for clang builds: runs the compiler through ccache and, after it has written a
# precompiled header, writes the header's checksum beside it (<header>.pch.sum).
#   ccache-clang-pch.sh <source root> <ccache> <compiler> <arguments…>
# A clang precompiled header holds the absolute paths of its inputs, so its bytes differ from one
# clone to the next, and every object built on it would miss the cache of another clone. ccache
# (CCACHE_PCH_EXTSUM) hashes this checksum instead: the header's inputs by content and the command
# that built it, both with the clone's path taken out.
set -uo pipefail
root=$1
shift
output="" depfile="" emits_pch=0
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    -o) output=${args[i + 1]:-} ;;
    -MF) depfile=${args[i + 1]:-} ;;
    -emit-pch) emits_pch=1 ;;
  esac
done
if ((emits_pch == 0)); then
  exec "$@"
fi
rm -f "$output.sum"
"$@" || exit $?
{
  printf '%s\n' "${args[@]:2}" | sed "s|$root/||g; s|$root||g"
  # The depfile names the output, then every input, separated by spaces and escaped newlines.
  sed -e 's/\\$//' -e 's/^[^:]*://' "$depfile" | tr ' ' '\n' | sed '/^$/d' | sort -u | while read -r input; do
    printf '%s\n' "${input#"$root"/}"
    sed "s|$root/||g" "$input"
  done
} | sha256sum | cut -d' ' -f1 >"$output.sum.tmp" && mv "$output.sum.tmp" "$output.sum"
