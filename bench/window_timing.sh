#!/usr/bin/env bash
# Start-up and idle cost of the real program under Xvfb with Mesa's software OpenGL, each start in
# a fresh temporary account (HOME and the XDG directories), logging at debug level.
#
#   bench/window_timing.sh [--binary PATH] [--runs N]        start N times (5), median of
#                                                            "First frame after", last line
#                                                            first_frame_ms_median=
#   bench/window_timing.sh [--binary PATH] --idle [--seconds S]
#                                                            one start left idle S s (30); CPU
#                                                            time of the process in % of one
#                                                            core, last line idle_cpu_percent=
#
# The binary defaults to build/release/tamberlyn beside this script's checkout.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
binary="$here/../build/release/tamberlyn"
runs=5
idle=0
idle_s=30
inner=0
first_frame_timeout_s=60

while [[ $# -gt 0 ]]; do
    case "$1" in
        --binary) binary="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --idle) idle=1; shift ;;
        --seconds) idle_s="$2"; shift 2 ;;
        --inner) inner=1; shift ;;
        -h|--help) sed -n '2,13p' "${BASH_SOURCE[0]}"; exit 0 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

if [[ ! -x "$binary" ]]; then
    echo "not an executable: $binary" >&2
    exit 2
fi
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"

# utime + stime of a process, in clock ticks (fields 14 and 15; the command name may hold blanks).
cpu_ticks() {
    local stat rest
    stat="$(cat "/proc/$1/stat")"
    rest="${stat##*) }"
    # shellcheck disable=SC2086
    set -- $rest
    echo $(( ${12} + ${13} ))
}

now_ms() {
    date +%s%3N
}

# One start inside the X display: waits for the first frame, optionally idles, ends the program.
# Prints "first_frame_ms=N" and, when idling, "idle_cpu_percent=P".
run_once() {
    local account log pid ms="" waited=0
    account="$(mktemp -d "${TMPDIR:-/tmp}/tamberlyn-bench.XXXXXX")"
    log="$account/stderr.log"
    mkdir -p "$account/.config" "$account/.local/share" "$account/.cache" "$account/.local/state"
    HOME="$account" XDG_CONFIG_HOME="$account/.config" XDG_DATA_HOME="$account/.local/share" \
        XDG_CACHE_HOME="$account/.cache" XDG_STATE_HOME="$account/.local/state" \
        KESTRIN_LOG=debug LIBGL_ALWAYS_SOFTWARE=1 "$binary" >/dev/null 2>"$log" &
    pid=$!
    while [[ -z "$ms" ]]; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "the program ended before its first frame:" >&2
            tail -n 20 "$log" >&2
            wait "$pid" || true
            rm -rf "$account"
            return 1
        fi
        ms="$(sed -n 's/.*First frame after \([0-9][0-9]*\) ms.*/\1/p' "$log" | head -n 1)"
        if [[ -z "$ms" ]]; then
            sleep 0.05
            waited=$((waited + 1))
            if (( waited > first_frame_timeout_s * 20 )); then
                echo "no first frame within ${first_frame_timeout_s} s" >&2
                kill "$pid" 2>/dev/null || true
                wait "$pid" || true
                rm -rf "$account"
                return 1
            fi
        fi
    done
    echo "first_frame_ms=$ms"
    if (( idle )); then
        # Let the start-up's last frames and threads settle before measuring.
        sleep 2
        local t0 c0 t1 c1 tck
        tck="$(getconf CLK_TCK)"
        t0="$(now_ms)"
        c0="$(cpu_ticks "$pid")"
        sleep "$idle_s"
        t1="$(now_ms)"
        c1="$(cpu_ticks "$pid")"
        awk -v dc=$((c1 - c0)) -v tck="$tck" -v dt=$((t1 - t0)) \
            'BEGIN { printf "idle_cpu_percent=%.2f\n", dc / tck / (dt / 1000.0) * 100.0 }'
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$account"
}

if (( inner )); then
    run_once
    exit $?
fi

self="${BASH_SOURCE[0]}"
inner_args=(--inner --binary "$binary" --seconds "$idle_s")
if (( idle )); then
    inner_args+=(--idle)
    out="$(xvfb-run -a -s "-screen 0 1920x1200x24" bash "$self" "${inner_args[@]}")"
    echo "$out" | sed -n 's/^first_frame_ms=/first frame after (ms): /p'
    echo "$out" | grep '^idle_cpu_percent='
    exit 0
fi

values=()
for ((i = 1; i <= runs; ++i)); do
    out="$(xvfb-run -a -s "-screen 0 1920x1200x24" bash "$self" "${inner_args[@]}")"
    ms="$(echo "$out" | sed -n 's/^first_frame_ms=//p')"
    echo "run $i: first frame after $ms ms"
    values+=("$ms")
done
median="$(printf '%s\n' "${values[@]}" | sort -n | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
echo "first_frame_ms_median=$median"
