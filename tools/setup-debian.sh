#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages listed in tools/packages.txt (needs root).
#
# Some test peers (tinyproxy, miniupnpd) come with a system service. The tests start
# instances of their own in their own namespaces, so packages are installed asking nothing
# and starting no service (miniupnpd's question whether to start its daemon is answered "no"
# beforehand, and while packages are installed a policy-rc.d, unless the machine has one,
# refuses every service start), and those services are kept from starting at boot: nothing
# is left listening on the machine. A miniupnpd on the machine's own interfaces would answer
# the machine's own network, so one found running stops the setup.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t pkgs < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
services=(tinyproxy miniupnpd)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "miniupnpd miniupnpd/start_daemon boolean false" | "${sudo_cmd[@]}" debconf-set-selections
    policy=/usr/sbin/policy-rc.d
    if [ ! -e "$policy" ]; then
        # invoke-rc.d and deb-systemd-invoke start nothing while this says 101.
        trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
        printf '#!/bin/sh\n# Left by tools/setup-debian.sh while it installs packages.\nexit 101\n' |
            "${sudo_cmd[@]}" tee "$policy" >/dev/null
        "${sudo_cmd[@]}" chmod 755 "$policy"
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for service in "${services[@]}"; do
    if [ -d /run/systemd/system ]; then
        "${sudo_cmd[@]}" systemctl disable --now "$service" >/dev/null 2>&1 || true
    else
        if command -v deb-systemd-helper >/dev/null; then
            "${sudo_cmd[@]}" deb-systemd-helper disable "$service.service" >/dev/null 2>&1 || true
        fi
        if [ -x "/etc/init.d/$service" ]; then
            "${sudo_cmd[@]}" update-rc.d "$service" disable >/dev/null 2>&1 || true
            "${sudo_cmd[@]}" "/etc/init.d/$service" stop >/dev/null 2>&1 || true
        fi
    fi
done

if pids=$(pgrep -x miniupnpd) && [ -n "$pids" ]; then
    for pid in $pids; do
        if [ "$(readlink /proc/"$pid"/ns/net)" = "$(readlink /proc/self/ns/net)" ]; then
            echo "setup-debian.sh: miniupnpd (pid $pid) runs on this machine's own interfaces;" \
                 "stop it (systemctl disable --now miniupnpd) before running the tests" >&2
            exit 1
        fi
    done
fi
