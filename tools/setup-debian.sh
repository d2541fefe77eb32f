#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages listed in tools/packages.txt (needs root).
#
# The installation asks nothing and starts no service: miniupnpd's question whether to start
# its daemon is answered "no" beforehand, and while packages are installed a policy-rc.d
# (unless the machine has one) refuses every service start. The tests run miniupnpd
# themselves, in namespaces of their own; one running on the machine's interfaces would
# answer the machine's own network.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t pkgs < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    echo "miniupnpd miniupnpd/start_daemon boolean false" | "${sudo_cmd[@]}" debconf-set-selections
    policy=/usr/sbin/policy-rc.d
    own_policy=
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\n# Left by tools/setup-debian.sh while it installs packages.\nexit 101\n' |
            "${sudo_cmd[@]}" tee "$policy" > /dev/null
        "${sudo_cmd[@]}" chmod 755 "$policy"
        own_policy=1
    fi
    trap '[ -z "$own_policy" ] || "${sudo_cmd[@]}" rm -f "$policy"' EXIT
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# A miniupnpd that an earlier installation started on the machine's interfaces would answer
# the machine's own network: say so and stop.
if pids=$(pgrep -x miniupnpd) && [ -n "$pids" ]; then
    for pid in $pids; do
        if [ "$(readlink /proc/"$pid"/ns/net)" = "$(readlink /proc/self/ns/net)" ]; then
            echo "setup-debian.sh: miniupnpd (pid $pid) runs on this machine's own interfaces;" \
                 "stop it (systemctl disable --now miniupnpd) before running the tests" >&2
            exit 1
        fi
    done
fi
