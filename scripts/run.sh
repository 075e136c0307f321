#!/bin/sh
# Sets the machine up, builds, and starts VelaCast.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
exec "${VELACAST_BUILD_DIR:-$ROOT/build}/bin/velacast" "$@"
