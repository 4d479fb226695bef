#!/usr/bin/env bash
# localize_bench on inputs that are named pipes without a writer. Opening one for reading blocks,
# so a bench that did would wait forever; it must skip a pipe among the map files with a line
# that names it and still finish its report, and refuse a pipe given as the scan.
#   localize_bench_fifo.sh LOCALIZE_BENCH MAKE_SYNTHETIC_MAP
set -euo pipefail
bench=$1
generator=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- standard error of the bench:" >&2
    cat "$work/err" >&2 || true
    exit 1
}

"$generator" --out "$work/maps" --cells 20 --rf-scan "$work/scan.json" >/dev/null
rm "$work/maps/rf/rf_map.json"
mkfifo "$work/maps/rf/rf_map.json" "$work/scan-pipe.json"

# A pipe among the map files.
status=0
timeout 30 "$bench" --maps "$work/maps" --rf "$work/scan.json" --magnetic 20,1,40 --runs 2 \
    >"$work/out" 2>"$work/err" || status=$?
[ "$status" != 124 ] || fail "still waiting on the pipe after 30 s"
[ "$status" = 0 ] || fail "exit status $status with a pipe among the map files"
grep -qF "skips $work/maps/rf/rf_map.json: not a regular file" "$work/err" ||
    fail "no line names the skipped map file"
grep -q '^total_ms_median=' "$work/out" || fail "the report did not reach its last line"

# A pipe as the scan.
status=0
timeout 30 "$bench" --maps "$work/maps" --rf "$work/scan-pipe.json" --runs 1 \
    >"$work/out" 2>"$work/err" || status=$?
[ "$status" != 124 ] || fail "still waiting on the scan pipe after 30 s"
[ "$status" = 1 ] || fail "exit status $status with a pipe as the scan"
grep -qF "cannot read $work/scan-pipe.json: not a regular file" "$work/err" ||
    fail "the refusal does not name the scan"
echo "localize_bench skips and refuses named pipes"
