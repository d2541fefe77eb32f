#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The demonstration in its short form: each step, its summary line and its pictures; then a
# run ended by SIGTERM halfway. After both, nothing the run made may be left: no namespace
# of its process, no link or address in the machine's own namespace that was not there
# before, no process it started, no /etc/netns entry.
#
#   tst_demo.sh <tarnwick-demo>
set -uo pipefail
demo=$1
work=$(mktemp -d)
failures=0
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
machine() { { ip -o link | awk -F': ' '{print $2}'; ip -o addr | awk '{print $2, $4}'; } | sort; }
descendants() {
    local pid
    for pid in $(pgrep -P "$1"); do echo "$pid"; descendants "$pid"; done
}

# Starts the demonstration in the background; sets $pid.
start() {
    "$demo" --short --screenshots "$work/$1" >"$work/$1.out" 2>"$work/$1.err" &
    pid=$!
}

# Waits (up to $2 seconds) until the run's output holds the text $3.
wait_for() {
    local run=$1 seconds=$2 text=$3
    for _ in $(seq $((seconds * 10))); do
        grep -qF -- "$text" "$work/$run.out" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# What a run must not leave behind: its namespaces, links and addresses of the machine that
# came with it, its processes (seen while it ran).
check_left_behind() {
    local run=$1 run_pid=$2 seen=$3
    [ -z "$(ip netns list | grep -E "^twk(sim)?-$run_pid-")" ] || fail "$run: namespaces left: $(ip netns list | grep -E "^twk(sim)?-$run_pid-" | tr '\n' ' ')"
    compgen -G "/etc/netns/twk-$run_pid-*" >/dev/null && fail "$run: /etc/netns entries left"
    [ "$(machine)" = "$before" ] || fail "$run: the machine's links or addresses changed: $(diff <(echo "$before") <(machine) | tr '\n' ' ')"
    local left=""
    for p in $seen; do kill -0 "$p" 2>/dev/null && left="$left $p($(cat /proc/$p/comm 2>/dev/null))"; done
    [ -z "$left" ] || fail "$run: processes left:$left"
}

before=$(machine)

# 1. The whole short form.
start full
full_pid=$pid
wait_for full 120 "the window counts 2 users" || fail "full: never counted 2 users: $(tail -3 "$work/full.out")"
seen=$(descendants "$full_pid")
wait "$full_pid"
status=$?
[ "$status" -eq 0 ] || fail "full: exit code $status"
summary=$(tail -1 "$work/full.out")
[[ "$summary" =~ ^demo\ ok:\ 2\ users\ online,\ 1\ port,\ [0-9.]+\ (ko|Mo)/s\ peak$ ]] || fail "full: summary: $summary"
for picture in home users ports; do
    [ -s "$work/full/$picture.png" ] || fail "full: no $picture.png"
done
[ "$(grep -c '^- ' "$work/full.out")" -ge 15 ] || fail "full: too few steps printed"
grep -q FAILED "$work/full.out" && fail "full: a step failed"
check_left_behind full "$full_pid" "$seen"
cat "$work/full.out"

# 2. SIGTERM while phone 1 takes its lease.
start killed
killed_pid=$pid
wait_for killed 120 "phone 1 joins" || fail "killed: never reached phone 1: $(tail -3 "$work/killed.out")"
seen=$(descendants "$killed_pid")
kill -TERM "$killed_pid"
for _ in $(seq 600); do kill -0 "$killed_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$killed_pid" 2>/dev/null && { fail "killed: still running 60 s after SIGTERM"; kill -KILL "$killed_pid"; }
wait "$killed_pid"
status=$?
[ "$status" -eq 2 ] || fail "killed: exit code $status, not 2 (interrupted)"
grep -q "^demo interrupted$" "$work/killed.out" || fail "killed: no 'demo interrupted' line"
check_left_behind killed "$killed_pid" "$seen"
cat "$work/killed.out"

[ "$failures" -eq 0 ] && echo "PASS: tst_demo" || echo "$failures failure(s)"
exit $((failures > 0))
