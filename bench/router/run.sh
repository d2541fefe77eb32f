#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Router mode against kernel NAT in one run, through Tarnwick's router (tarnwick-headless) and
# through iptables MASQUERADE in the same topology. The two paths take turns for BENCH_ROUNDS
# rounds (default 3) of BENCH_SECONDS (default 5) per measurement, so that a slow spell of the
# shared machine falls on both; every ratio is the median of the rounds' own ratios (Tarnwick
# over kernel; for round-trip times kernel over Tarnwick, so higher is better everywhere).
#
# Parts (BENCH_PARTS, default "single offload multi nat"; any subset, in any order):
#   single   one client, offloads off: TCP bulk, UDP 64-byte datagrams per second (what the
#            load generator sent, what arrived, and what the receiving socket dropped for
#            want of room: there the generator's own receiver is the limit), ping round
#            trip, and a 1-byte TCP
#            request/response loop (tarnwick_rr, transactions per second)
#   offload  the same with GSO, GRO, TSO and checksum offloads on, as a user's machine has
#   multi    eight clients behind a switch at once, each its own TCP bulk flow and pings:
#            aggregate throughput, the worst client's share of the mean, the worst mean ping
#   nat      the translation tables' memory and time at 1,000 and 65,536 mappings
#            (tarnwick_natbench): the ratio of the two for a table look-up alone
#            (nat_65536_over_1000) and for a whole packet through the router's forwarders
#            (nat_packet_65536_over_1000), medians of one run per round
# BENCH_VARIANTS adds Tarnwick paths to every round of the single, offload and multi parts,
# for before/after figures in one run: each variant is a comma-separated list of VAR=value
# for the runner's environment, where HEADLESS=path names another tarnwick-headless (e.g.
# BENCH_VARIANTS="HEADLESS=/tmp/main-headless TARNWICK_ENGINE_POLL_US=200"); their medians
# are printed with the part, the RESULT line keeps the figures of this tree's runner.
# Prints a table per part and, last,
#   "RESULT tcp_ratio=R udp_pps_ratio=R rtt_ratio=R rr_ratio=R [more key=value]"
# with the single part's figures first (when it ran) and then those of the other parts;
# udp_delivered_ratio counts the datagrams that reached the server's host, received or
# dropped by its full socket, which is what the router forwarded.
#
# Topology: client eth0 — lan0 [hotspot] pub0 — eth0 [internet]; the multi part puts a
# switch (a bridge in a namespace of its own) between eight clients and lan0. Clients have
# static pool addresses from 192.168.51.20 behind the gateway 192.168.51.1; the internet host
# is the upstream gateway 198.51.100.1 and holds the server address 203.0.113.10.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}
headless="$build/app/tarnwick-headless"
natbench="$build/bench/nat/tarnwick_natbench"
rr="$build/bench/rr/tarnwick_rr"
for binary in "$headless" "$natbench" "$rr"; do
    [ -x "$binary" ] || { echo "build the project first (missing $binary)" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "the benchmark needs root (network namespaces)" >&2; exit 1; }
seconds=${BENCH_SECONDS:-5}
rounds=${BENCH_ROUNDS:-3}
parts=${BENCH_PARTS:-"single offload multi nat"}
server=203.0.113.10
clients=8
source "$top/bench/lab.sh"
lab_init

work=$(mktemp -d)
bench_cleanup() {
    lab_cleanup
    rm -rf "$work" "/etc/netns/${hotspot:-none}"
}
trap bench_cleanup EXIT INT TERM

# Median of the numbers given.
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) exit 1
        if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 0 }'; }

# The lab of one part: $1 clients (1: linked straight to lan0; more: through a switch),
# $2 "on" or "off" for the offloads of every link. Sets client_hosts, hotspot, internet.
make_lab() {
    local count=$1 offloads=$2 i host
    client_hosts=()
    hotspot=$(lab_host hotspot); internet=$(lab_host internet)
    if [ "$count" -eq 1 ]; then
        host=$(lab_host client)
        lab_link "$host" eth0 "$hotspot" lan0
        client_hosts=("$host")
    else
        local switch
        switch=$(lab_host switch)
        ip -n "$switch" link add br0 type bridge
        ip -n "$switch" link set br0 up
        lab_link "$switch" up0 "$hotspot" lan0
        ip -n "$switch" link set up0 master br0
        for i in $(seq "$count"); do
            host=$(lab_host "client$i")
            lab_link "$host" eth0 "$switch" port$i
            ip -n "$switch" link set port$i master br0
            client_hosts+=("$host")
            set_offloads "$switch" port$i "$offloads"
        done
        set_offloads "$switch" up0 "$offloads"
    fi
    i=20
    for host in "${client_hosts[@]}"; do
        ip -n "$host" addr add 192.168.51.$i/24 dev eth0
        ip -n "$host" route add default via 192.168.51.1
        set_offloads "$host" eth0 "$offloads"
        i=$((i + 1))
    done
    lab_link "$hotspot" pub0 "$internet" eth0
    ip -n "$hotspot" addr add 198.51.100.2/24 dev pub0
    ip -n "$hotspot" route add default via 198.51.100.1
    ip -n "$internet" addr add 198.51.100.1/24 dev eth0
    ip -n "$internet" addr add "$server/32" dev lo
    mkdir -p "/etc/netns/$hotspot"
    echo "nameserver 198.51.100.1" > "/etc/netns/$hotspot/resolv.conf"
    for pair in "$hotspot lan0" "$hotspot pub0" "$internet eth0"; do set_offloads $pair "$offloads"; done
    for i in $(seq "$count"); do
        lab_bg "$internet" iperf3 -s -B "$server" -p $((5200 + i)) >/dev/null 2>&1
    done
    lab_bg "$internet" "$rr" serve "$server" 5300 >/dev/null 2>&1
    sleep 0.5
}

set_offloads() { # host if on|off
    if [ "$3" = on ]; then
        ip netns exec "$1" ethtool -K "$2" tso on gso on gro on tx on rx on >/dev/null 2>&1 || true
    else
        lab_offloads_off "$1" "$2"
    fi
}

take_down_lab() {
    lab_cleanup
    rm -rf "/etc/netns/$hotspot"
}

tcp_mbits() { # client [port]
    ip netns exec "$1" iperf3 -c "$server" -p "${2:-5201}" -t "$seconds" -f m \
        | awk '/receiver/ { for (i = 1; i < NF; i++) if ($(i + 1) == "Mbits/sec") v = $i } END { print v }'
}

# Datagrams per second of sending that the load generator put out, that the server
# received, and that the server's socket dropped for want of room (the receiving end of the
# load generator could not keep up), the sender going as fast as it can: "sent received
# dropped".
udp_pps() { # client
    local before after
    before=$(receive_buffer_errors)
    ip netns exec "$1" iperf3 -c "$server" -p 5201 -u -l 64 -b 0 -t "$seconds" > "$work/udp"
    after=$(receive_buffer_errors)
    awk -v t="$seconds" -v d=$((after - before)) '/sender|receiver/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\/[0-9]+$/) {
            split($i, n, "/"); if ($NF == "sender") s = n[2] / t; else r = (n[2] - n[1]) / t } }
        END { printf "%.0f %.0f %.0f\n", s, r, d / t }' "$work/udp"
}
receive_buffer_errors() {
    ip netns exec "$internet" nstat -az UdpRcvbufErrors | awk '$1 == "UdpRcvbufErrors" { v = $2 } END { print v + 0 }'
}

# Mean of echo round trips, in microseconds.
rtt_us() { # client count interval
    ip netns exec "$1" ping -n -q -c "${2:-200}" -i "${3:-0.01}" -W 1 "$server" \
        | awk -F'/' '/^rtt/ { printf "%.1f", $5 * 1000 }'
}

rr_per_second() { # client
    ip netns exec "$1" "$rr" ask "$server" 5300 "$seconds" | awk -F'per_second=' '/^rr / { print $2 }'
}

# Kernel NAT: the gateway address on lan0, forwarding and masquerading on pub0.
kernel_on() {
    ip -n "$hotspot" addr add 192.168.51.1/24 dev lan0
    ip netns exec "$hotspot" sysctl -qw net.ipv4.ip_forward=1
    ip netns exec "$hotspot" iptables -t nat -A POSTROUTING -o pub0 -j MASQUERADE
}
kernel_off() {
    ip netns exec "$hotspot" iptables -t nat -F POSTROUTING
    ip netns exec "$hotspot" sysctl -qw net.ipv4.ip_forward=0
    ip -n "$hotspot" addr del 192.168.51.1/24 dev lan0
}

declare -A label=([kernel]="kernel NAT (iptables MASQUERADE)" [tarnwick]="Tarnwick router mode")

# Tarnwick: the runner with lan0 private and pub0 public, router mode and its defaults.
mkdir -p "$work/config/Orrinsby"
printf '[options]\npublicNetworkInterfaceName=pub0\nprivateNetworkInterfaceName=lan0\n' \
    > "$work/config/Orrinsby/Tarnwick.conf"
variants=(${BENCH_VARIANTS:-})
paths=(kernel tarnwick)
for i in "${!variants[@]}"; do paths+=("variant$i"); label[variant$i]="variant ${variants[$i]}"; done

# A variant's runner: its environment, with HEADLESS taken out as the binary.
variant_on() { # index
    local binary=$headless setting
    local -a environment=()
    IFS=',' read -r -a settings <<< "${variants[$1]}"
    for setting in "${settings[@]}"; do
        case $setting in
            HEADLESS=*) binary=${setting#HEADLESS=} ;;
            *) environment+=("$setting") ;;
        esac
    done
    runner_start "$binary" "${environment[@]}"
}
for i in "${!variants[@]}"; do
    eval "variant${i}_on() { variant_on $i; }; variant${i}_off() { tarnwick_off; }"
done

tarnwick_on() { runner_start "$headless"; }
runner_start() { # binary [VAR=value...]
    local binary=$1
    shift
    ip netns exec "$hotspot" env XDG_CONFIG_HOME="$work/config" "$@" "$binary" > "$work/runner.log" 2>&1 &
    runner=$!
    LAB_PIDS+=($runner)
    for _ in $(seq 150); do grep -q "state Started" "$work/runner.log" && break; sleep 0.2; done
    if ! grep -q "state Started" "$work/runner.log"; then
        echo "tarnwick-headless did not start:" >&2; cat "$work/runner.log" >&2; exit 1
    fi
}
tarnwick_off() {
    kill -TERM "$runner"; wait "$runner" 2>/dev/null || true
}

result_keys=()
declare -A results=()
add_result() { result_keys+=("$1"); results[$1]=$2; }

# One client: TCP, UDP (sent and received), RTT and request/response per round and path.
# $1: the part's name, $2: offloads on|off, $3: the prefix of its result keys.
one_client_part() {
    local name=$1 offloads=$2 prefix=$3 round path tcp sent pps drops rtt rrs kt kp kr kq kd tt tp tr tq td
    local -a rows=() gen=()
    local -A fig=() ratios=()
    make_lab 1 "$offloads"
    local client=${client_hosts[0]}
    for round in $(seq "$rounds"); do
        for path in "${paths[@]}"; do
            "${path}_on"
            tcp=$(tcp_mbits "$client"); read -r sent pps drops < <(udp_pps "$client")
            rtt=$(rtt_us "$client"); rrs=$(rr_per_second "$client")
            "${path}_off"
            [ -n "$tcp" ] && [ -n "$pps" ] && [ -n "$rtt" ] && [ -n "$rrs" ] \
                || { echo "measurement failed ($name, $path)" >&2; exit 1; }
            rows+=("${label[$path]}|$round|$tcp|$sent|$pps|$drops|$rtt|$rrs")
            fig[$path]="$tcp $pps $rtt $rrs $((pps + drops))"
            [ "$path" = kernel ] && gen+=("$sent")
        done
        read -r kt kp kr kq kd <<< "${fig[kernel]}"
        for path in "${paths[@]:1}"; do
            read -r tt tp tr tq td <<< "${fig[$path]}"
            ratios[$path]+="$(ratio "$tt" "$kt") $(ratio "$tp" "$kp") $(ratio "$kr" "$tr") $(ratio "$tq" "$kq") $(ratio "$td" "$kd");"
        done
    done
    take_down_lab
    echo "== $name: one client, offloads $offloads"
    printf '%-34s %5s %10s %12s %12s %12s %9s %9s\n' "path" "round" "TCP Mbit/s" "UDP64 sent/s" \
        "UDP64 recv/s" "rcvbuf drop/s" "RTT us" "RR /s"
    local row
    for row in "${rows[@]}"; do
        IFS='|' read -r path round tcp sent pps drops rtt rrs <<< "$row"
        printf '%-34s %5s %10s %12s %12s %12s %9s %9s\n' "${path:0:34}" "$round" "$tcp" "$sent" "$pps" "$drops" "$rtt" "$rrs"
    done
    echo "load generator alone (kernel path, datagrams sent per second): median $(median "${gen[@]}")"
    local -a med
    for path in "${paths[@]:1}"; do
        local column
        med=()
        for column in 1 2 3 4 5; do
            med+=("$(median $(tr ';' '\n' <<< "${ratios[$path]}" | awk -v c=$column 'NF { print $c }'))")
        done
        echo "${label[$path]}: median ratios tcp ${med[0]} udp_pps ${med[1]} rtt ${med[2]} rr ${med[3]}" \
            "udp_delivered ${med[4]}" \
            "(rounds: ${ratios[$path]})"
        if [ "$path" = tarnwick ]; then
            add_result "${prefix}tcp_ratio" "${med[0]}"
            add_result "${prefix}udp_pps_ratio" "${med[1]}"
            add_result "${prefix}rtt_ratio" "${med[2]}"
            add_result "${prefix}rr_ratio" "${med[3]}"
            add_result "${prefix}udp_delivered_ratio" "${med[4]}"
        fi
    done
    echo
    add_result "${prefix}udp_generator_pps" "$(median "${gen[@]}")"
}

# Eight clients at once, each an iperf3 flow of its own and pings every 50 ms: "sum min
# worst_rtt" (Mbit/s, Mbit/s, the highest of the clients' mean round trips in µs).
many_clients_once() {
    local i host
    local -a pids=()
    for i in $(seq "$clients"); do
        host=${client_hosts[$((i - 1))]}
        tcp_mbits "$host" $((5200 + i)) > "$work/tcp$i" &
        pids+=($!)
        rtt_us "$host" $((seconds * 20 - 10)) 0.05 > "$work/rtt$i" &
        pids+=($!)
    done
    wait "${pids[@]}"
    for i in $(seq "$clients"); do
        [ -s "$work/tcp$i" ] && [ -s "$work/rtt$i" ] || { echo "measurement failed (client $i)" >&2; exit 1; }
    done
    paste -d' ' "$work"/tcp? "$work"/rtt? | awk -v n="$clients" '{
        s = 0; m = -1; w = 0
        for (i = 1; i <= n; i++) { s += $i; if (m < 0 || $i < m) m = $i }
        for (i = n + 1; i <= 2 * n; i++) if ($i > w) w = $i
        printf "%.1f %.1f %.1f\n", s, m, w }'
}

multi_part() {
    local round path sum min worst share
    local -a rows=()
    local -A fig=() aggregate=() shares=()
    make_lab "$clients" off
    for round in $(seq "$rounds"); do
        for path in "${paths[@]}"; do
            "${path}_on"
            read -r sum min worst < <(many_clients_once)
            "${path}_off"
            rows+=("${label[$path]}|$round|$sum|$min|$worst")
            fig[$path]=$sum
            share=$(ratio "$min" "$(awk -v s="$sum" -v n="$clients" 'BEGIN { print s / n }')")
            shares[$path]+=" $share"
        done
        for path in "${paths[@]:1}"; do
            aggregate[$path]+=" $(ratio "${fig[$path]}" "${fig[kernel]}")"
        done
    done
    take_down_lab
    echo "== multi: $clients clients at once, offloads off (share: the slowest client over the mean)"
    printf '%-34s %5s %12s %14s %14s\n' "path" "round" "sum Mbit/s" "slowest Mbit/s" "worst RTT us"
    local row
    for row in "${rows[@]}"; do
        IFS='|' read -r path round sum min worst <<< "$row"
        printf '%-34s %5s %12s %14s %14s\n' "${path:0:34}" "$round" "$sum" "$min" "$worst"
    done
    for path in "${paths[@]:1}"; do
        echo "${label[$path]}: median aggregate ratio $(median ${aggregate[$path]})," \
            "slowest share $(median ${shares[$path]}) (rounds:${aggregate[$path]})"
    done
    echo "kernel: slowest share $(median ${shares[kernel]})"
    echo
    add_result multi_tcp_ratio "$(median ${aggregate[tarnwick]})"
    add_result multi_worst_share "$(median ${shares[tarnwick]})"
    add_result multi_kernel_worst_share "$(median ${shares[kernel]})"
}

nat_part() { # the benchmark once per round; the ratios are the medians of the rounds' own
    echo "== nat: translation tables (tarnwick_natbench, $rounds rounds)"
    local round lookups=() packets=()
    for round in $(seq "$rounds"); do
        "$natbench" | tee "$work/nat"
        lookups+=("$(nat_ratio nat)")
        packets+=("$(nat_ratio packet)")
    done
    echo "65,536 over 1,000 mappings: look-up ${lookups[*]}, packet ${packets[*]}"
    echo
    add_result nat_65536_over_1000 "$(median "${lookups[@]}")"
    add_result nat_packet_65536_over_1000 "$(median "${packets[@]}")"
}

nat_ratio() { # kind (nat, packet) -> outbound plus inbound time at 65,536 over that at 1,000
    awk -v kind="$1" '$1 == kind { for (i = 2; i <= NF; i++) { split($i, kv, "=")
            if (kv[1] == "mappings") size = kv[2]
            if (kv[1] == "outbound_ns" || kv[1] == "inbound_ns") t[size] += kv[2] } }
        END { printf "%.2f", t[65536] / t[1000] }' "$work/nat"
}

echo "load: $(uptime)"
for part in $parts; do
    case $part in
        single) one_client_part single off "" ;;
        offload) one_client_part offload on offload_ ;;
        multi) multi_part ;;
        nat) nat_part ;;
        *) echo "unknown part $part (single, offload, multi, nat)" >&2; exit 2 ;;
    esac
done
echo "load: $(uptime)"
line="RESULT"
for key in "${result_keys[@]}"; do line+=" $key=${results[$key]}"; done
echo "$line"
