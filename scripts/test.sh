#!/bin/sh
# Sets the machine up, builds, and runs the whole test suite.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
cd "${VELACAST_BUILD_DIR:-$ROOT/build}"
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} ctest --output-on-failure --timeout 600 "$@"
