#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up a Debian 12 machine, builds what the package installs and makes the Debian package
# tarnwick_<version>_amd64.deb in a folder (the argument, by default build-package/deb),
# then prints its path. The build folder is build-package/ (BUILD_DIR), without the tests;
# TARNWICK_CMAKE_ARGS passes further settings, such as the service's own key:
#   TARNWICK_CMAKE_ARGS="-DTARNWICK_SERVICE_PUBLIC_KEY=/path/to/key.pem" ./tools/package.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-package}
out=${1:-$build/deb}
"$top/tools/setup-debian.sh"
cmake -S "$top" -B "$build" -G Ninja -DTARNWICK_TESTS=OFF ${TARNWICK_CMAKE_ARGS:-}
cmake --build "$build" -j"$(nproc)" --target tarnwick_installed
mkdir -p "$out"
out=$(cd "$out" && pwd)
(cd "$build" && cpack --config CPackConfig.cmake -B "$out" >&2)
rm -rf "$out/_CPack_Packages"
deb=$(ls -t "$out"/tarnwick_*_*.deb | head -n 1)
if grep -q 'TARNWICK_SERVICE_PUBLIC_KEY:FILEPATH=.*resources/server/development-public-key.pem' "$build/CMakeCache.txt"; then
    echo "package.sh: this package trusts the development key of the update service (anyone may" \
         "sign with it); a release sets TARNWICK_SERVICE_PUBLIC_KEY" >&2
fi
echo "$deb"
