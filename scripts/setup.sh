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
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $MISSING
fi

# Node packages used by the interoperability tests and benchmarks (a WebSocket peer nobody here wrote).
if [ -f "$ROOT/tools/node/package.json" ] && [ ! -d "$ROOT/tools/node/node_modules/ws" ]; then
    (cd "$ROOT/tools/node" && npm install --no-audit --no-fund --loglevel=error)
fi

LAUNCHER=""
if command -v ccache >/dev/null 2>&1; then LAUNCHER="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"; fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $LAUNCHER
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
