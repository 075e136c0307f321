#!/bin/sh
# Sets the machine up, builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer in its own build
# folder (build-asan, or VELACAST_ASAN_BUILD_DIR), and runs ctest there; extra arguments go to ctest, e.g.
# ./scripts/asan.sh -R transfer. Built with g++: clang 14 cannot compile our coroutines under AddressSanitizer.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${VELACAST_ASAN_BUILD_DIR:-"$ROOT/build-asan"}
SANITIZE=-fsanitize=address,undefined
VELACAST_BUILD_DIR="$BUILD_DIR" \
VELACAST_CMAKE_ARGS="-DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS=$SANITIZE -DCMAKE_EXE_LINKER_FLAGS=$SANITIZE -DCMAKE_SHARED_LINKER_FLAGS=$SANITIZE" \
    "$ROOT/scripts/setup.sh"
cd "$BUILD_DIR"
# Leaks are not reported: Qt and the graphics stack keep some allocations until exit. Any other finding fails the test.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} ctest --output-on-failure --timeout 1200 "$@"
