#!/usr/bin/env bash
# The outbox's crash harness over a long series: 250 seeds of 4 kill points each (1,000 random
# kill points, between the units of a message among them), printing lost, doubled and reordered
# units, cut enqueues, unconfirmed provider messages and WhatsApp batches taken in part, one line
# per seed as it ends. CI runs a fixed three-seed slice of the same test.
#   scripts/outbox_crash_series.sh [first seed] [seeds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVELIN_BUILD_DIR:-$root/build}
first=${1:-$(date +%s)}
seeds=${2:-250}
KAVELIN_OUTBOX_LOOP_SEEDS="$first:$seeds" QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=86400000 \
  "$build/bin/test_chat_outbox" OutboxLoopCrashTest 2>&1 | grep --line-buffered -E "QINFO|FAIL|Timeout|seed [0-9]+:" || true
