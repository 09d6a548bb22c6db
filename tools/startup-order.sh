#!/usr/bin/env bash
# Writes shell/startup-order.txt: the functions of the program that a start runs, by their linker
# names, which the link uses to place them side by side (CMakeLists.txt). Two starts are traced
# with callgrind, offscreen, each until both panels are read: one on empty folders, one on a folder
# with a few files of the kinds a panel colours and marks. Run it after a change to what a start
# does; a stale list costs memory at start, never correctness.
# Usage: tools/startup-order.sh [build-folder]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath "${1:-$ROOT/build}")
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/empty" "$WORK/files/sub" "$WORK/home-a" "$WORK/home-b"
printf 'text\n' > "$WORK/files/readme.txt"
printf 'x' > "$WORK/files/photo.png"
printf 'x' > "$WORK/files/backup.zip"
printf 'x' > "$WORK/files/song.mp3"

trace() {  # trace HOME-NAME OUT FOLDER...
    env VEXLO_HOME="$WORK/$1" VEXLO_SAFE=1 VEXLO_NO_TUTORIAL=1 QT_QPA_PLATFORM=offscreen \
        VEXLO_EXIT_AFTER_READ=1 valgrind --tool=callgrind --demangle=no --callgrind-out-file="$2" \
        "$BUILD/vexlo" "${@:3}" >/dev/null 2>&1
}
trace home-a "$WORK/a.out" "$WORK/empty" "$WORK/empty"
trace home-b "$WORK/b.out" "$WORK/files" "$WORK/files/sub"

# callgrind names an object and a function once, by number, and refers to the number afterwards.
python3 - "$BUILD/vexlo" "$WORK/a.out" "$WORK/b.out" > "$ROOT/shell/startup-order.txt" <<'EOF'
import re, sys
program = sys.argv[1]
names = set()
for trace in sys.argv[2:]:
    objects, functions, current = {}, {}, None
    for line in open(trace, errors="replace"):
        m = re.match(r"^(c?)(ob|fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not m:
            continue
        called, kind, number, name = m.groups()
        table = objects if kind == "ob" else functions
        if name:
            table[number] = name
        if called:
            continue
        if kind == "ob":
            current = objects.get(number)
        elif current == program:
            names.add(functions[number])
# Addresses without a symbol and the start-up stub have no name to place.
names = sorted(n for n in names if not n.startswith("0x") and " " not in n)
print("\n".join(names))
EOF
echo "$(wc -l < "$ROOT/shell/startup-order.txt") functions in shell/startup-order.txt"
