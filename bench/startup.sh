#!/usr/bin/env bash
# Start-up: a normal start on an empty folder (both panels there, offscreen, closing itself once
# both panels are read through VEXLO_EXIT_AFTER_READ) against `ls -l` of that folder, and the
# command-line mode "copy" of one small file against `cp`. Runs alternate (base, ours, peer, base,
# ours, peer...); times and peak resident sizes are medians. Also counts the shared libraries each
# process loads (LD_DEBUG=libs: every library whose initialiser runs, plugins included) and names
# those among them that the program opens on first use (media, PDF, printing, FTP, RAR, JPEG 2000,
# GIF writing, volume labels, the hot-key agents' X extensions) and Qt's image-format plugins.
# Ratio = Vexlo time / peer time (below 1: we are faster).
# Usage: bench/startup.sh [build-folder] [base-build-folder] [runs]
#   base-build-folder: a build of an earlier version, measured in the same rounds (optional, "-" for none).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/alternate.sh"
BUILD=$(realpath "${1:-$HERE/../build}")
BASE=${2:--}
RUNS=${3:-9}
[ "$BASE" = "-" ] || BASE=$(realpath "$BASE")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/empty" "$WORK/tmp" "$WORK/copy-src"
printf 'a small file\n' > "$WORK/copy-src/note.txt"

# The commands are printed as words, so timed runs them directly (no shell in between).
vexlo_env() { echo env VEXLO_HOME="$WORK/home-$1" VEXLO_SAFE=1 VEXLO_NO_TUTORIAL=1 QT_QPA_PLATFORM=offscreen TMPDIR="$WORK/tmp"; }
start_empty() { echo $(vexlo_env "$2") VEXLO_EXIT_AFTER_READ=1 "$1/vexlo" "$WORK/empty" "$WORK/empty"; }
copy_mode() { echo $(vexlo_env "$2") "$1/vexlo" copy "$WORK/copy-src/note.txt" "$WORK/copy-$2/"; }
fresh() { rm -rf "$WORK/copy-$1"; mkdir -p "$WORK/copy-$1"; }

libs() {  # libs LABEL CMD...: number of shared libraries initialised, and the heavy ones by name
    "${@:2}" 2> "$WORK/ld.txt" >/dev/null || true
    local n heavy
    n=$(grep -o 'calling init: .*' "$WORK/ld.txt" | sort -u | wc -l)
    heavy=$(grep -o 'calling init: .*' "$WORK/ld.txt" | sort -u | grep -oE 'lib(Qt6Multimedia[A-Za-z]*|Qt6Pdf[A-Za-z]*|Qt6PrintSupport|avcodec|avformat|openmpt|tag|mp3lame|curl|ssl|gnutls|archive|xml2|openjp2|gif|blkid|xcb-[a-z]*|vexlo_[a-z]*|q(gif|icns|ico|jpeg|mng|svg|tga|tiff|wbmp|webp))\.so' | sort -u | tr '\n' ' ' || true)
    printf '  %-28s %3d libraries%s\n' "$1" "$n" "${heavy:+; among them: $heavy}"
}

versions=(ours)
[ "$BASE" = "-" ] || versions=(base ours)
dir_of() { [ "$1" = base ] && echo "$BASE" || echo "$BUILD"; }

# One warm-up of each, so the first round does not pay for cold caches alone.
for v in "${versions[@]}"; do $(start_empty "$(dir_of "$v")" "$v") >/dev/null 2>&1 || true; done
# A start right after another one is slower here by 10-25 ms (the first one's exit is still being
# torn down), so with a base build the two take turns at going first.
for round in $(seq "$RUNS"); do
    order=("${versions[@]}")
    [ $((round % 2)) = 0 ] && [ ${#versions[@]} = 2 ] && order=("${versions[1]}" "${versions[0]}")
    for v in "${order[@]}"; do timed "$WORK/t-start-$v" $(start_empty "$(dir_of "$v")" "$v"); done
    timed "$WORK/t-start-ls" ls -l "$WORK/empty"
    for v in "${order[@]}"; do fresh "$v"; timed "$WORK/t-copy-$v" $(copy_mode "$(dir_of "$v")" "$v"); done
    fresh cp; timed "$WORK/t-copy-cp" cp "$WORK/copy-src/note.txt" "$WORK/copy-cp/"
done
[ -f "$WORK/copy-ours/note.txt" ] || { echo "the copy mode did not copy" >&2; exit 1; }

echo "runs: $RUNS, alternating; medians; ratio = Vexlo time / peer time"
printf '%-34s %10s %10s %8s\n' "" "time ms" "peak MB" "ratio"
pl=$(median "$WORK/t-start-ls" 1); pc=$(median "$WORK/t-copy-cp" 1)
for v in "${versions[@]}"; do
    t=$(median "$WORK/t-start-$v" 1)
    printf '%-34s %10s %10s %8s\n' "empty-folder start ($v)" "$(ms "$t")" "$(mb "$(median "$WORK/t-start-$v" 2)")" "$(ratio "$t" "$pl")"
done
printf '%-34s %10s %10s\n' "ls -l" "$(ms "$pl")" "$(mb "$(median "$WORK/t-start-ls" 2)")"
for v in "${versions[@]}"; do
    t=$(median "$WORK/t-copy-$v" 1)
    printf '%-34s %10s %10s %8s\n' "mode \"copy\", one file ($v)" "$(ms "$t")" "$(mb "$(median "$WORK/t-copy-$v" 2)")" "$(ratio "$t" "$pc")"
done
printf '%-34s %10s %10s\n' "cp" "$(ms "$pc")" "$(mb "$(median "$WORK/t-copy-cp" 2)")"
echo "shared libraries loaded:"
for v in "${versions[@]}"; do
    libs "empty-folder start ($v)" env LD_DEBUG=libs $(start_empty "$(dir_of "$v")" "$v")
    fresh "$v"
    libs "mode \"copy\" ($v)" env LD_DEBUG=libs $(copy_mode "$(dir_of "$v")" "$v")
done
libs "ls -l" env LD_DEBUG=libs ls -l "$WORK/empty"
