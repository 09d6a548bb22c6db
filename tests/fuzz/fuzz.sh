#!/bin/sh
# Runs one reader's fuzz target: tests/fuzz/fuzz.sh BUILD_DIR READER SECONDS [libFuzzer options...]
# BUILD_DIR is a build configured with -DVEXLO_FUZZ=ON and clang. The working corpus and any crash
# inputs go to BUILD_DIR/fuzz-work/READER/; it starts from the kept seeds and regressions and, when
# present, the shared test archives of the same kind. One process, 64 KB inputs, 2 GB of memory;
# a write past the output cap fails inside the reader (-handle_xfsz=0) instead of ending the run.
set -eu
build=$1 reader=$2 seconds=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
work=$build/fuzz-work/$reader
mkdir -p "$work/corpus" "$work/crashes" "$work/seeds"
cp -n "$here/seeds/$reader/"* "$work/seeds/" 2>/dev/null || true
cp -n "$here/regressions/$reader/"* "$work/seeds/" 2>/dev/null || true
shared=$here/../../../shared/corpus
case $reader in
  zip|tar|gzip|bzip2|compress|lha|cab|rar|ace|uue)
    dir=$reader
    # Left out: a RAR file libarchive itself spends tens of seconds in (bsdtar as much).
    [ -d "$shared/$dir" ] && find "$shared/$dir" -type f -size -64k ! -name read_format_rar_unbound_staticdata.rar \
      -exec cp -n {} "$work/seeds/" \; ;;
esac
# ACE: the fixtures of every coding mode made by the tests' encoder.
[ "$reader" = ace ] && cp -n "$here/../archive/ace-fixtures/"*.ace "$work/seeds/" 2>/dev/null || true
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The target's private folder lives in one of the script's own, removed however the run ends.
parent=$(mktemp -d "${VEXLO_FUZZ_SHM:-/dev/shm}/vexlo-fuzz-run-XXXXXX")
trap 'rm -rf "$parent"' EXIT INT TERM
export VEXLO_FUZZ_PARENT=$parent
"$build/tests/fuzz/fuzz_$reader" -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=30 -handle_xfsz=0 \
  -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/crashes/" "$@" \
  "$work/corpus" "$work/seeds"
