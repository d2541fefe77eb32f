#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each for a given time, two at a time, then prints one table row per target.
#
#   tools/run-fuzzers.sh [seconds per target (default 60)] [target ...]
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS (targets run at once, default
# 2), FUZZ_KEEP_CORPUS=1 to go on from the corpora of the last run instead of starting from
# the repository's seeds (tests/fuzz/corpus/<target>), FUZZ_NO_BUILD=1 to use the tree as it is.
# Each run's log, grown corpus and artifacts (crash-*, leak-*, timeout-*, oom-*) are kept in
# <build>/fuzz-runs/<target>/. The exit status is 1 when any target crashed, leaked, hung,
# raised a sanitizer report or could not run.
#
# Columns: executions, executions per second, coverage (edges "cov" and features "ft") when
# the seeds had been run and at the end, where the edge coverage levelled off (its last new
# value and the second of the run in which it came), the slowest input's time in seconds,
# and the crashes.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
jobs=${FUZZ_JOBS:-2}
runs=$build/fuzz-runs

# The targets, in the order of the table, with what each one feeds.
targets=(
    routerforwarder   "router mode, both engines: frame sequences"
    bridgeforwarder   "bridge mode, both engines: frame sequences"
    reassembler       "IPv4 fragment sequences"
    dhcpresponder     "DHCP server: client message sequences"
    dhcpoptions       "DHCP option codec"
    httprequest       "HttpRequest"
    httpresponse      "HttpResponse"
    gatewayserver     "UPnP gateway server: request sequences"
    monitornotify     "upstream client's event monitor: NOTIFY"
    ssdpresponder     "SSDP responder: M-SEARCH datagrams"
    upstreamanswers   "upstream router's SSDP answer, description, SOAP"
    signedanswer      "signed JSON answer of the maker's service"
    ctrlreplies       "wpa_supplicant control replies, SSID forms"
    ctrlevents        "wpa_supplicant control events"
    instancegreeting  "single-instance greeting"
    wyndlinkidentifiers "Wi-Fi Direct identifiers, DHCP requests"
)

if [ "${FUZZ_NO_BUILD:-0}" != 1 ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON \
            -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null || exit 1
    fi
    nice cmake --build "$build" -j"$jobs" --target fuzz || exit 1
fi

wanted=("$@")
selected() {
    [ ${#wanted[@]} -eq 0 ] && return 0
    local name
    for name in "${wanted[@]}"; do [ "$name" = "$1" ] && return 0; done
    return 1
}

# Runs one target; its log lines carry the second of the run they were written in.
run_target() {
    local name=$1 dir=$runs/$1 binary=$build/tests/fuzz/fuzz_$1
    [ "${FUZZ_KEEP_CORPUS:-0}" = 1 ] || rm -rf "$dir"
    mkdir -p "$dir/corpus"
    rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir/log"
    local start=$EPOCHSECONDS
    # Qt has no frame pointers: where a suppression (tests/fuzz/lsan.supp) must see a Qt
    # function, the allocations are unwound the slow, exact way.
    local unwind=1
    [ "$name" = signedanswer ] && unwind=0
    ASAN_OPTIONS="fast_unwind_on_malloc=$unwind" \
    LSAN_OPTIONS="suppressions=$top/tests/fuzz/lsan.supp:print_suppressions=0" \
    nice -n 10 "$binary" "$dir/corpus" "$top/tests/fuzz/corpus/$name" -max_total_time="$seconds" \
        -timeout=25 -print_final_stats=1 -artifact_prefix="$dir/" 2>&1 |
        while IFS= read -r line; do printf '%d %s\n' $((EPOCHSECONDS - start)) "$line"; done >"$dir/log"
}

row() {
    local name=$1 what=$2 dir=$runs/$1 log=$runs/$1/log
    if [ ! -x "$build/tests/fuzz/fuzz_$name" ]; then
        printf '%-20s %-48s %s\n' "$name" "$what" "no target built"
        return
    fi
    local execs rate initcov initft endcov endft level slowest artifacts status
    execs=$(awk '/stat::number_of_executed_units:/ {print $3}' "$log")
    slowest=$(awk '/stat::slowest_unit_time_sec:/ {print $3}' "$log")
    rate=$(awk '/stat::average_exec_per_sec:/ {print $3}' "$log")
    read -r initcov initft < <(awk '/INITED/ {for (i = 1; i <= NF; ++i) {if ($i == "cov:") c = $(i+1); if ($i == "ft:") f = $(i+1)}} END {print c, f}' "$log")
    read -r endcov endft < <(awk '/\tDONE / || / DONE / {for (i = 1; i <= NF; ++i) {if ($i == "cov:") c = $(i+1); if ($i == "ft:") f = $(i+1)}} END {print c, f}' "$log")
    level=$(awk '{for (i = 1; i <= NF; ++i) if ($i == "cov:" && $(i+1) + 0 > best) {best = $(i+1) + 0; at = $1}} END {print best "@" at "s"}' "$log")
    artifacts=$(find "$dir" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    status=ok
    if [ "$artifacts" -gt 0 ] || grep -qE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error:|==fuzz check failed' "$log"; then
        status=FAILED
        [ "$artifacts" -gt 0 ] || artifacts=1
    elif [ -z "$execs" ]; then
        status="did not run"
    fi
    printf '%-20s %-48s %10s %8s %6s/%-6s %6s/%-6s %12s %7s %7s %s\n' "$name" "$what" "${execs:--}" "${rate:--}" \
        "${initcov:--}" "${initft:--}" "${endcov:--}" "${endft:--}" "$level" "${slowest:--}" "$artifacts" "$status"
    [ "$status" = ok ]
}

mkdir -p "$runs"
running=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
    name=${targets[i]}
    selected "$name" && [ -x "$build/tests/fuzz/fuzz_$name" ] || continue
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
    echo "fuzzing $name for ${seconds}s" >&2
    run_target "$name" &
    running=$((running + 1))
done
wait

failed=0
{
    printf 'Fuzzing, %s seconds per target, %s at a time (%s)\n' "$seconds" "$jobs" "$(date -u +%Y-%m-%dT%H:%MZ)"
    printf '%-20s %-48s %10s %8s %13s %13s %12s %7s %7s %s\n' target feeds executions exec/s "cov/ft start" \
        "cov/ft end" "levelled" slowest crashes status
    for ((i = 0; i < ${#targets[@]}; i += 2)); do
        selected "${targets[i]}" || continue
        row "${targets[i]}" "${targets[i + 1]}"
    done
} | tee "$runs/table.txt"
# A failed row makes the subshell's status, since the table is printed through tee.
grep -qE ' (FAILED|did not run)$' "$runs/table.txt" && failed=1
exit $failed
