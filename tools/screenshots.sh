#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the program's window, every page and dialog, at 400 x 500 on a virtual display into
# PNG files, with real sharing, the radio simulator and an upstream router behind it (the test
# tst_screenshots; it needs root for its network namespaces). Fails when a page cannot be
# loaded or the window prints a QML warning. The pictures go to $1 (default build/screenshots),
# with contact.png, all of them on one sheet.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
out=$(realpath -m "${1:-$build/screenshots}")
"$top/tools/setup-debian.sh"
cmake -S "$top" -B "$build" -G Ninja -DTARNWICK_TESTS=ON ${TARNWICK_CMAKE_ARGS:-}
cmake --build "$build" -j"$(nproc)" --target tst_screenshots
rm -rf "$out" && mkdir -p "$out"
cd "$build/tests/integration/ui"
TARNWICK_SCREENSHOTS="$out" XDG_CONFIG_DIRS="$build/tests/system-config" ./tst_screenshots
count=$(find "$out" -name '*.png' | wc -l)
montage -label '%t' -pointsize 11 -geometry 200x250+4+4 -tile 6x "$out"/*.png "$out/contact.png"
echo "screenshots.sh: $count pictures in $out (all on one sheet: $out/contact.png)"
