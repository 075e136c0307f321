#!/bin/sh
# Prepares a Debian 12 machine for building, running and testing VelaCast, then builds it.
# Safe to re-run: packages already present are not fetched again and the build is incremental.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${VELACAST_BUILD_DIR:-"$ROOT/build"}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=$(grep -v '^#' "$ROOT/scripts/packages.txt" | tr '\n' ' ')
MISSING=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        MISSING="$MISSING $p"
    fi
done
# Node.js may come from elsewhere than Debian (its own npm then conflicts with Debian's): only ask for it when absent.
if ! command -v npm >/dev/null 2>&1; then MISSING="$MISSING nodejs npm"; fi
if [ -n "$MISSING" ]; then
    echo "Installing Debian packages:$MISSING"
    $SUDO apt-get update -q
    # Installing must not start daemons (avahi-daemon above all: it would advertise on every interface of the
    # machine). Debian's policy-rc.d hook forbids service starts for the duration of the install; the tests start
    # their own daemons inside private network namespaces, and a desktop that wants discovery enables avahi itself.
    POLICY=/usr/sbin/policy-rc.d
    OWN_POLICY=""
    if [ ! -e "$POLICY" ]; then
        printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" >/dev/null
        $SUDO chmod 755 "$POLICY"
        OWN_POLICY=1
    fi
    STATUS=0
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $MISSING || STATUS=$?
    if [ -n "$OWN_POLICY" ]; then $SUDO rm -f "$POLICY"; fi
    [ "$STATUS" -eq 0 ] || exit "$STATUS"
fi

# Node packages used by the interoperability tests and benchmarks (a WebSocket peer nobody here wrote).
if [ -f "$ROOT/tools/node/package.json" ] && [ ! -d "$ROOT/tools/node/node_modules/ws" ]; then
    (cd "$ROOT/tools/node" && npm install --no-audit --no-fund --loglevel=error)
fi

LAUNCHER=""
if command -v ccache >/dev/null 2>&1; then LAUNCHER="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"; fi
# VELACAST_CMAKE_ARGS: further configure options for a fresh build folder (scripts/asan.sh uses it).
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $LAUNCHER ${VELACAST_CMAKE_ARGS:-}
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
