#!/usr/bin/env bash
# Fuzzes the readers of received JSON (session messages, direct-transfer forms, model JSON) and the cleaner of
# announced relative paths with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh                 # 300 s per harness
#   scripts/fuzz.sh --seconds 15    # the short run of the test suite (ctest fuzz_readers)
#
# The harnesses are built with clang in <build>/fuzz (VELACAST_BUILD_DIR, default build/). The corpus grows in
# <build>/fuzz/corpus/<harness>, seeded from fuzz/seeds/<harness>; a finding is written to <build>/fuzz/ as
# crash-* and the script fails. Exits 77 (ctest: skipped) when clang or its fuzzer runtime is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=300
build="${VELACAST_BUILD_DIR:-$root/build}/fuzz"
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

if ! command -v clang++ >/dev/null 2>&1; then
    echo "skipped: clang++ is not installed (Debian package clang)"
    exit 77
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
    echo "skipped: clang++ cannot link libFuzzer (Debian package libclang-rt-14-dev)"
    exit 77
fi

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${launcher[@]}" >/dev/null
cmake --build "$build" -j2

status=0
for harness in messages relativepath; do
    corpus="$build/corpus/$harness"
    mkdir -p "$corpus"
    dict=()
    [ -f "$root/fuzz/$harness.dict" ] && dict=("-dict=$root/fuzz/$harness.dict")
    echo "== fuzz_$harness: ${seconds} s"
    if ! "$build/fuzz_$harness" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
        -artifact_prefix="$build/$harness-" "${dict[@]}" "$corpus" "$root/fuzz/seeds/$harness"; then
        echo "== fuzz_$harness found a fault (see $build/$harness-crash-*)"
        status=1
    fi
done
exit $status
