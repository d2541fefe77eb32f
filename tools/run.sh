#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up a Debian 12 machine, builds Tarnwick and runs its demonstration (tarnwick-demo): the
# program's window shares an "Internet" through its own access point on simulated radios, in
# network namespaces of its own, while two simulated phones join, browse and open a port by
# UPnP. Needs root (namespaces); touches none of the machine's own interfaces. Without a
# display the window runs on a virtual one. Arguments go to the demonstration:
#   --keep               leave it running for you to play with, until Ctrl-C
#   --screenshots DIR    where the pictures go (default: a new folder here)
# The program alone, on a desktop: build/app/tarnwick (or the installed `tarnwick`).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup-debian.sh"
build=${BUILD_DIR:-$top/build}
# The build folder is shared with tools/run-tests.sh: only what the demonstration needs is
# built here.
cmake -S "$top" -B "$build" -G Ninja
cmake --build "$build" -j"$(nproc)" --target tarnwick-demo tarnwick
exec "$build/app/tarnwick-demo" "$@"
