#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up a Debian 12 machine, builds Tarnwick and starts the program's window. Without a
# display (no DISPLAY and no WAYLAND_DISPLAY, as on a server reached by ssh) the window runs
# on a virtual one (Xvfb), named on standard error; Ctrl-C ends the program either way.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup-debian.sh"
build=${BUILD_DIR:-$top/build}
# The build folder is shared with tools/run-tests.sh: only the program is built here.
cmake -S "$top" -B "$build" -G Ninja
cmake --build "$build" -j"$(nproc)" --target tarnwick
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display here; the window runs on a virtual display (xvfb-run)" >&2
    exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$build/app/tarnwick" "$@"
fi
exec "$build/app/tarnwick" "$@"
