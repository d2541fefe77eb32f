#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window's start-up, from the entry point to its first frame, on a virtual display (Xvfb),
# with a settings store of its own, in a network namespace of its own (the facade's worker
# lists the interfaces it sees; it changes nothing). BENCH_ROUNDS starts (default 5); prints
# each, then "RESULT first_frame_ms=N" with the median. The aim is under one second.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}
bench="$build/bench/ui/tarnwick_startbench"
[ -x "$bench" ] || { echo "build the project first (missing $bench)" >&2; exit 1; }
rounds=${BENCH_ROUNDS:-5}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime"
export XDG_CONFIG_DIRS="$home/system" QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_RUNTIME_DIR" "$home/system/Orrinsby" && chmod 700 "$XDG_RUNTIME_DIR"
printf '[wlan]\ncontrolDirectory=%s/no-wpa-supplicant\n' "$home" > "$home/system/Orrinsby/TarnwickSystem.conf"
isolate=()
[ "$(id -u)" -eq 0 ] && isolate=(unshare --net)

times=()
for round in $(seq "$rounds"); do
    out=$(xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "${isolate[@]}" "$bench")
    echo "round $round: $(echo "$out" | tr '\n' ' ')"
    times+=("$(echo "$out" | sed -n 's/^RESULT first_frame_ms=//p')")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (rounds + 1) / 2 ))p")
echo "RESULT first_frame_ms=$median"
