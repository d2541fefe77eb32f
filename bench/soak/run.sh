#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The soak: tarnwick-headless in router mode under everything at once, for a while, with the
# figures that say whether it held.
#
#   bench/soak/run.sh [DURATION]      DURATION: 90s, 10m, 1h, or a number of minutes (10m)
#
# At the same time, for the whole duration:
#   - 200 DHCP clients (busybox udhcpc, each on a macvlan of its own with a MAC of its own, 50
#     per host) join over the first 20 seconds, then keep renewing, releasing and joining
#     again, leaving without a release and coming back, and leaving for good to be replaced
#     by a new device (a new MAC); the pool is 192.168.51.10-250;
#   - 10,000 concurrent TCP and UDP flows (tarnwick_soak clients, from four hosts, to
#     tarnwick_soak server on the Internet side), every byte checked at the far end;
#   - UPnP port mappings with leases of 20-60 seconds, added by miniupnpc's upnpc from a
#     device, probed from the Internet side until they lapse (tarnwick_soak mappings);
#   - ping (5 a second) and DNS look-ups through the gateway (one every 2 seconds).
# Every 10 seconds it prints the runner's resident memory, threads and open descriptors, the
# sizes of its TCP and UDP translation tables, and the flows' totals so far. At the end it prints the figures and a RESULT line, and
# exits 1 when one of them fails: corrupt bytes (0), mappings lost before their time-out (0),
# addresses handed out twice (0), memory growth from the end of the first minute to the
# end (under 5%; for runs under two minutes from the middle), or the runner not stopping
# cleanly. Flows that failed, datagrams lost, pings and DNS answers are reported as well.
#
# Needs root and a built tree (BUILD_DIR, else build/). SOAK_FLOWS (10000) and
# SOAK_DHCP_CLIENTS (200, a multiple of 4) change the load.
#
# Topology: 4 flow hosts, the UPnP device, the pinger and 4 DHCP hosts each with eth0 on
# br0 [lan] p0 — lan0 [hotspot] pub0 198.51.100.2 — eth0 [internet] 198.51.100.1, which also
# holds 203.0.113.10 (the flow server) and 203.0.113.53 (dnsmasq, the hotspot's DNS server).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}
headless="$build/app/tarnwick-headless"
soak="$build/bench/soak/tarnwick_soak"
for binary in "$headless" "$soak"; do
    [ -x "$binary" ] || { echo "build the project first (missing $binary)" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "the soak needs root (network namespaces)" >&2; exit 1; }
for tool in busybox upnpc dnsmasq ping dig; do
    command -v "$tool" >/dev/null || { echo "the soak needs $tool (tools/packages.txt)" >&2; exit 1; }
done

duration_seconds() { # 90s, 10m, 1h, 15 (minutes)
    case "$1" in
        *s) echo "${1%s}" ;;
        *m) echo $(( ${1%m} * 60 )) ;;
        *h) echo $(( ${1%h} * 3600 )) ;;
        *) echo $(( $1 * 60 )) ;;
    esac
}
seconds=$(duration_seconds "${1:-10m}")
[ "$seconds" -ge 60 ] || { echo "the soak runs for one minute at least" >&2; exit 1; }
flows=${SOAK_FLOWS:-10000}
dhcp_clients=${SOAK_DHCP_CLIENTS:-200}
flow_hosts=4
dhcp_hosts=4
per_dhcp_host=$(( dhcp_clients / dhcp_hosts ))
public=198.51.100.2
server=203.0.113.10
dns_server=203.0.113.53
gateway=192.168.51.1
# The memory figure compares the end of the first minute (or the middle of a shorter run)
# with the end.
baseline_at=$(( seconds >= 120 ? 60 : seconds / 2 ))

source "$top/bench/lab.sh"
lab_init
work=$(mktemp -d)
soak_cleanup() {
    [ -n "${churn:-}" ] && kill "$churn" 2>/dev/null
    lab_cleanup
    rm -rf "$work" "/etc/netns/${hotspot:-none}" "/etc/netns/${pinger:-none}"
}
trap soak_cleanup EXIT INT TERM
log() { printf '%s %s\n' "$(date +%T)" "$*"; }

# --- hosts and links ---------------------------------------------------------------------
hotspot=$(lab_host hotspot); internet=$(lab_host internet); lan=$(lab_host lan)
lab_link "$hotspot" pub0 "$internet" eth0
lab_link "$lan" p0 "$hotspot" lan0
ip -n "$lan" link add br0 type bridge
ip -n "$lan" link set p0 master br0
clients=()
port=1
add_client() { # role; the new host's name in $added, its eth0 on the switch
    added=$(lab_host "$1")
    lab_link "$lan" "p$port" "$added" eth0
    ip -n "$lan" link set "p$port" master br0
    port=$((port + 1))
}
for i in $(seq "$flow_hosts"); do add_client "flows$i"; clients+=("$added"); done
add_client upnp; device=$added
add_client pinger; pinger=$added
dhcp_host=()
for i in $(seq "$dhcp_hosts"); do add_client "dhcp$i"; dhcp_host+=("$added"); done
ip -n "$lan" link set br0 up

ip -n "$hotspot" addr add "$public/24" dev pub0
ip -n "$hotspot" route add default via 198.51.100.1
ip -n "$internet" addr add 198.51.100.1/24 dev eth0
ip -n "$internet" addr add "$server/32" dev lo
ip -n "$internet" addr add "$dns_server/32" dev lo
mkdir -p "/etc/netns/$hotspot" "/etc/netns/$pinger"
echo "nameserver $dns_server" > "/etc/netns/$hotspot/resolv.conf"
echo "nameserver $gateway" > "/etc/netns/$pinger/resolv.conf"

# --- the Internet side -------------------------------------------------------------------
lab_bg "$internet" dnsmasq --no-daemon --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces \
    --listen-address="$dns_server" --address=/soak.test/"$server" --pid-file= --cache-size=0 \
    > "$work/dnsmasq.log" 2>&1
lab_bg "$internet" "$soak" server --address "$server" --tcp-ports 7000-7015 --udp-ports 7100-7115 \
    > "$work/server.log" 2>&1

# --- the hotspot -------------------------------------------------------------------------
mkdir -p "$work/config/Orrinsby"
cat > "$work/config/Orrinsby/Tarnwick.conf" <<EOF
[options]
publicNetworkInterfaceName=pub0
privateNetworkInterfaceName=lan0
dhcpPoolStart=192.168.51.10
dhcpPoolEnd=192.168.51.250
upnpEnabled=true
upnpForwardEnabled=false
EOF
ip netns exec "$hotspot" env XDG_CONFIG_HOME="$work/config" "$headless" --statistics 10 > "$work/runner.log" 2> "$work/runner.err" &
runner=$!
LAB_PIDS+=("$runner")
for _ in $(seq 150); do grep -q "state Started" "$work/runner.log" && break; sleep 0.2; done
grep -q "state Started" "$work/runner.log" || { echo "tarnwick-headless did not start:" >&2; cat "$work/runner.log" "$work/runner.err" >&2; exit 1; }
log "tarnwick-headless started (pid $runner)"

# --- DHCP: the script of every client ----------------------------------------------------
# One line per event into the lease log (the format tarnwick_soak leases reads), and the
# address put on the client's interface, so that the host answers for it like a device.
cat > "$work/udhcpc.sh" <<EOF
#!/bin/sh
now=\$(date +%s.%N)
mac=\$(cat /sys/class/net/\$interface/address)
case "\$1" in
bound|renew)
    echo "\$now \$mac \$1 \$ip \${lease:-0}" >> "$work/leases.log"
    ip -4 addr show dev "\$interface" | grep -q " \$ip/" || ip addr flush dev "\$interface"
    ip addr replace "\$ip/24" dev "\$interface"
    [ -n "\$SOAK_ROUTE" ] && [ -n "\$router" ] && ip route replace default via "\${router%% *}" dev "\$interface"
    ;;
deconfig)
    echo "\$now \$mac deconfig - -" >> "$work/leases.log"
    ip addr flush dev "\$interface"
    ;;
leasefail|nak)
    echo "\$now \$mac \$1 - -" >> "$work/leases.log"
    ;;
esac
exit 0
EOF
chmod +x "$work/udhcpc.sh"
: > "$work/leases.log"

# The hosts with traffic of their own keep one lease (renewed as usual) with a default route.
lease_of() { # host -> its address once leased
    local host=$1 address
    lab_bg "$host" env SOAK_ROUTE=1 busybox udhcpc -f -i eth0 -s "$work/udhcpc.sh" -t 10 -T 2 -A 2 >/dev/null 2>&1
    for _ in $(seq 100); do
        address=$(ip -n "$host" -4 -o addr show dev eth0 | awk '{ split($4, a, "/"); print a[1] }')
        [ -n "$address" ] && { echo "$address"; return; }
        sleep 0.2
    done
    echo "no lease for $host" >&2
    exit 1
}
for host in "${clients[@]}" "$device" "$pinger"; do lease_of "$host" > "$work/address.$host"; done
device_address=$(cat "$work/address.$device")
log "flow hosts, device ($device_address) and pinger leased"

# --- DHCP churn: the clients on macvlans, driven by one background job ---------------------
for host in "${dhcp_host[@]}"; do
    ip netns exec "$host" sysctl -qw net.ipv4.conf.all.arp_ignore=1 net.ipv4.conf.all.arp_announce=2
    for i in $(seq 0 $((per_dhcp_host - 1))); do
        ip -n "$host" link add "mv$i" link eth0 type macvlan mode bridge
        ip -n "$host" link set "mv$i" up
    done
done

churn() {
    local -a pid host ifname back
    local n=0 i h now action
    trap 'for p in "${pid[@]}"; do kill "$p" 2>/dev/null; done; exit 0' TERM
    start_client() { # index
        ip netns exec "${host[$1]}" busybox udhcpc -f -i "${ifname[$1]}" -s "$work/udhcpc.sh" -t 3 -T 2 -A 3 \
            -x "hostname:soak$1" >/dev/null 2>&1 &
        pid[$1]=$!
    }
    mark() { # index kind
        echo "$(date +%s.%N) $(ip -n "${host[$1]}" -br link show dev "${ifname[$1]}" | awk '{ print $3 }') $2 - -" >> "$work/leases.log"
    }
    for h in "${dhcp_host[@]}"; do
        for i in $(seq 0 $((per_dhcp_host - 1))); do host[$n]=$h; ifname[$n]=mv$i; back[$n]=0; n=$((n + 1)); done
    done
    # Joining: spread over the first 20 seconds.
    for i in $(seq 0 $((n - 1))); do start_client "$i"; sleep "$(awk -v n="$n" 'BEGIN { printf "%.3f", 20 / n }')"; done
    while :; do
        sleep 0.5
        now=$(date +%s)
        for i in $(seq 0 $((n - 1))); do # clients whose time to come back has come
            [ "${back[$i]}" -gt 0 ] && [ "$now" -ge "${back[$i]}" ] || continue
            back[$i]=0
            if kill -0 "${pid[$i]}" 2>/dev/null; then kill -USR1 "${pid[$i]}"; else start_client "$i"; fi
        done
        i=$((RANDOM % n))
        [ "${back[$i]}" -eq 0 ] || continue
        action=$((RANDOM % 20))
        if [ "$action" -lt 10 ]; then # renew
            kill -USR1 "${pid[$i]}" 2>/dev/null || true
        elif [ "$action" -lt 14 ]; then # release, and join again in 2 to 10 seconds
            mark "$i" release
            kill -USR2 "${pid[$i]}" 2>/dev/null || true
            back[$i]=$((now + 2 + RANDOM % 9))
        elif [ "$action" -lt 17 ]; then # leave without a release, come back with the same MAC
            mark "$i" vanish
            kill -TERM "${pid[$i]}" 2>/dev/null || true
            wait "${pid[$i]}" 2>/dev/null || true
            back[$i]=$((now + 1 + RANDOM % 5))
        else # leave for good (releasing); a new device takes its place
            mark "$i" release
            kill -USR2 "${pid[$i]}" 2>/dev/null || true
            sleep 0.2
            kill -TERM "${pid[$i]}" 2>/dev/null || true
            wait "${pid[$i]}" 2>/dev/null || true
            ip -n "${host[$i]}" link set "${ifname[$i]}" down
            ip -n "${host[$i]}" link set "${ifname[$i]}" address \
                "$(printf '02:5f:%02x:%02x:%02x:%02x' $((RANDOM % 256)) $((RANDOM % 256)) $((RANDOM % 256)) $((RANDOM % 256)))"
            ip -n "${host[$i]}" link set "${ifname[$i]}" up
            back[$i]=$((now + 1))
        fi
    done
}
churn &
churn=$!
log "$dhcp_clients DHCP clients joining"

# --- flows, mappings, ping and DNS ---------------------------------------------------------
flow_seconds=$(( seconds - 20 ))
per_host=$(( flows / flow_hosts ))
flow_pids=()
for host in "${clients[@]}"; do
    ip netns exec "$host" "$soak" clients --server "$server" --tcp-ports 7000-7015 --udp-ports 7100-7115 \
        --tcp-flows $(( per_host / 2 )) --udp-flows $(( per_host - per_host / 2 )) --seconds "$flow_seconds" \
        --ramp 20 --drain 20 --interval-ms 2000 --tcp-rounds 5-20 --udp-rounds 20-60 \
        > "$work/flows.$host" 2> "$work/flows.$host.err" &
    flow_pids+=($!)
    LAB_PIDS+=($!)
done
ip netns exec "$device" "$soak" mappings --client-address "$device_address" --public "$public" \
    --internet-host "$internet" --runner-log "$work/runner.log" --seconds "$seconds" --slots 8 --lease 20-60 \
    --add-every-ms 3000 > "$work/mappings.log" 2> "$work/mappings.err" &
mappings=$!
LAB_PIDS+=("$mappings")
ip netns exec "$pinger" ping -n -q -i 0.2 -W 1 -w "$seconds" "$server" > "$work/ping.log" 2>&1 &
pinging=$!
LAB_PIDS+=("$pinging")
(
    end=$(( $(date +%s) + seconds ))
    while [ "$(date +%s)" -lt "$end" ]; do
        if ip netns exec "$pinger" dig +short +time=2 +tries=1 @"$gateway" soak.test 2>/dev/null | grep -qx "$server"; then
            echo ok
        else
            echo failed
        fi
        sleep 2
    done
) > "$work/dns.log" &
dns=$!
LAB_PIDS+=("$dns")

# --- samples every 10 seconds --------------------------------------------------------------
# The value as written (mawk would print a number past 2^31 as 2.8e+09), 0 when missing.
field() { awk -v k="$1" '{ for (i = 1; i <= NF; i++) if (index($i, k "=") == 1) { v = substr($i, length(k) + 2) } } END { print (v ~ /^[0-9]+$/ ? v : 0) }'; }
flows_total() { # key -> sum over the flow hosts' latest lines
    local key=$1 sum=0 value host
    for host in "${clients[@]}"; do
        value=$(grep '^flows' "$work/flows.$host" 2>/dev/null | tail -1 | field "$key")
        sum=$(( sum + ${value:-0} ))
    done
    echo "$sum"
}
started=$(date +%s)
baseline_rss=0
samples=0
printf '%-8s %8s %10s %8s %6s %8s %8s %9s %10s %12s %8s\n' time elapsed rss_kib threads fds nat_tcp nat_udp flows_open completed bytes_checked corrupt
while :; do
    sleep 10
    elapsed=$(( $(date +%s) - started ))
    kill -0 "$runner" 2>/dev/null || { echo "tarnwick-headless ended during the soak:" >&2; tail -20 "$work/runner.log" "$work/runner.err" >&2; exit 1; }
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$runner/status")
    threads=$(awk '/^Threads/ { print $2 }' "/proc/$runner/status")
    fds=$(ls "/proc/$runner/fd" | wc -l)
    open=$(( $(flows_total tcp_open) + $(flows_total udp_open) ))
    nat=$(grep '^nat ' "$work/runner.log" | tail -1)
    printf '%-8s %7ss %10s %8s %6s %8s %8s %9s %10s %12s %8s\n' "$(date +%T)" "$elapsed" "$rss" "$threads" "$fds" \
        "$(echo "$nat" | field tcp)" "$(echo "$nat" | field udp)" "$open" \
        "$(flows_total completed)" "$(flows_total bytes_checked)" "$(flows_total corrupt_bytes)"
    samples=$((samples + 1))
    [ "$baseline_rss" -eq 0 ] && [ "$elapsed" -ge "$baseline_at" ] && { baseline_rss=$rss; baseline_time=$elapsed; }
    [ "$elapsed" -ge "$seconds" ] && break
done
final_rss=$rss

# --- the end: let the flows drain, then stop everything and count ---------------------------
flows_ok=1
for pid in "${flow_pids[@]}"; do wait "$pid" || flows_ok=0; done
kill "$mappings" 2>/dev/null || true
wait "$mappings" 2>/dev/null || true
kill "$churn" 2>/dev/null || true
wait "$churn" 2>/dev/null || true
churn=
wait "$pinging" 2>/dev/null || true
kill "$dns" 2>/dev/null || true
kill -TERM "$runner"
stopped=1
if ! timeout 30 tail --pid="$runner" -f /dev/null; then stopped=0; fi
wait "$runner" && runner_exit=0 || runner_exit=$?
grep -q "state Stopped" "$work/runner.log" || stopped=0
[ "$runner_exit" -eq 0 ] || stopped=0

for host in "${clients[@]}"; do grep -q '^flows final' "$work/flows.$host" || { echo "flows on $host did not finish:" >&2; tail -5 "$work/flows.$host.err" >&2; flows_ok=0; }; done
final_of() { # key -> sum over the flow hosts' final lines
    local key=$1 sum=0 host value
    for host in "${clients[@]}"; do
        value=$(grep '^flows final' "$work/flows.$host" | field "$key")
        sum=$(( sum + ${value:-0} ))
    done
    echo "$sum"
}
completed=$(final_of completed); failed=$(final_of failed); cut=$(final_of cut)
bytes=$(final_of bytes_checked); corrupt=$(final_of corrupt_bytes); misdelivered=$(final_of misdelivered)
lost_datagrams=$(final_of datagrams_lost)
mapping_line=$(grep '^mappings final' "$work/mappings.log" || grep '^mappings' "$work/mappings.log" | tail -1 || true)
mappings_added=$(echo "$mapping_line" | field added)
mappings_expired=$(echo "$mapping_line" | field expired)
mappings_lost=$(echo "$mapping_line" | field lost)
mappings_overstayed=$(echo "$mapping_line" | field overstayed)
lease_line=$("$soak" leases "$work/leases.log" 2> "$work/leases.err" || true)
twice=$(echo "$lease_line" | field handed_out_twice)
ping_summary=$(grep -E 'packets transmitted' "$work/ping.log" || echo "no ping summary")
dns_ok=$(grep -c '^ok' "$work/dns.log" || true)
dns_failed=$(grep -c '^failed' "$work/dns.log" || true)
growth=$(awk -v a="$baseline_rss" -v b="$final_rss" 'BEGIN { printf "%.2f", (a > 0 ? (b - a) * 100 / a : 0) }')

echo
echo "figures after $seconds s ($samples samples):"
echo "  flows completed:         $completed (tcp $(final_of tcp_completed), udp $(final_of udp_completed)); failed $failed, cut at the end $cut"
echo "  bytes checked:           $bytes"
echo "  corrupt bytes:           $corrupt (misdelivered datagrams $misdelivered)"
echo "  UDP exchanges lost:      $lost_datagrams"
echo "  mappings:                added $mappings_added, expired $mappings_expired, lost before their time-out $mappings_lost, overstayed $mappings_overstayed"
echo "  DHCP:                    $lease_line"
echo "  ping:                    $ping_summary"
echo "  DNS look-ups:            $dns_ok answered, $dns_failed failed"
echo "  memory:                  ${baseline_rss} KiB at ${baseline_time:-?} s, ${final_rss} KiB at the end: growth ${growth}%"
echo "  stop:                    $([ "$stopped" -eq 1 ] && echo clean || echo "NOT clean (exit $runner_exit)")"
for file in leases.err mappings.err; do [ -s "$work/$file" ] && { echo "--- $file"; head -20 "$work/$file"; }; done
for host in "${clients[@]}"; do [ -s "$work/flows.$host.err" ] && { echo "--- flows $host"; head -5 "$work/flows.$host.err"; }; done

verdict=pass
[ "$corrupt" -eq 0 ] && [ "$misdelivered" -eq 0 ] || verdict=fail
[ "$mappings_lost" -eq 0 ] && [ "$mappings_overstayed" -eq 0 ] && [ "$mappings_added" -gt 0 ] || verdict=fail
[ -n "$twice" ] && [ "$twice" -eq 0 ] || verdict=fail
awk -v g="$growth" 'BEGIN { exit !(g < 5) }' || verdict=fail
[ "$stopped" -eq 1 ] && [ "$flows_ok" -eq 1 ] && [ "$completed" -gt 0 ] || verdict=fail
echo "RESULT $verdict flows_completed=$completed flows_failed=$failed bytes_checked=$bytes corrupt_bytes=$corrupt" \
    "mappings_lost=$mappings_lost leases_handed_out_twice=${twice:-?} memory_growth_pct=$growth"
[ "$verdict" = pass ]
