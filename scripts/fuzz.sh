#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, ASan and UBSan, and runs
# each for a bounded time (default 20 s) from the committed seed corpora.
# Usage: bash scripts/fuzz.sh [seconds per target] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-20}"
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(fuzz_csv_read fuzz_scan_vs_read fuzz_clean fuzz_interop fuzz_block_read)

bash scripts/clang.sh

OUT=build-fuzz
FLAGS=(-std=c++17 -O1 -g -fno-omit-frame-pointer -Isrc -Itests/fuzz
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
mkdir -p "$OUT/obj"

# An object is stale when it is missing or older than its source or any
# header it included (listed by the compiler in its .d file): a changed
# header otherwise leaves objects built against the old layout.
is_stale() {
    local object="$1" dependency
    [ -f "$object" ] && [ -f "$object.d" ] || return 0
    for dependency in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$object.d"); do
        [ "$dependency" -nt "$object" ] && return 0
    done
    return 1
}
OBJECTS=()
for source in src/core/*.cpp src/csv/*.cpp src/clean/*.cpp src/arrow/*.cpp src/persist/*.cpp; do
    [ -f "$source" ] || continue
    object="$OUT/obj/$(echo "$source" | tr '/' '_').o"
    if is_stale "$object"; then
        clang++-14 "${FLAGS[@]}" -MMD -MF "$object.d" -c "$source" -o "$object"
    fi
    OBJECTS+=("$object")
done

for target in "${TARGETS[@]}"; do
    clang++-14 "${FLAGS[@]}" -fsanitize=fuzzer "tests/fuzz/$target.cpp" "${OBJECTS[@]}" \
        -o "$OUT/$target"
    work_corpus="$OUT/corpus/$target"
    mkdir -p "$work_corpus"
    log="$OUT/$target.log"
    echo "== $target for ${SECONDS_PER_TARGET}s"
    status=0
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$OUT/$target" -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$OUT/" \
        "$work_corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    grep -E "^stat::number_of_executed_units" "$log" || true
    if [ "$status" -ne 0 ]; then
        tail -60 "$log"
        echo "$target failed (exit $status); the input is saved in $OUT/"
        exit 1
    fi
done
