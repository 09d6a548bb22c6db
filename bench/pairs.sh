# Shared by the ZIP benchmarks (sourced, not run): alternating timed runs of Vexlo and a peer, and
# the line that reports their medians, ratio (Vexlo / peer) and peak resident sizes.

# run LABEL PREP CMD...: one timed run after PREP (not timed); appends "seconds kib" to LABEL.t
run() {
    local label=$1 prep=$2; shift 2
    eval "$prep"
    /usr/bin/time -f "%e %M" -o "$label.one" "$@" >/dev/null 2>&1 || echo "FAILED: $*" >&2
    cat "$label.one" >> "$label.t"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
peak() { awk 'BEGIN{m=0} {if ($2 > m) m = $2} END {print m}'; }
# report NAME OURS PEER PEERNAME: the medians of OURS.t and PEER.t, their ratio and peak sizes.
report() {
    local o p
    o=$(cut -d' ' -f1 "$2.t" | median); p=$(cut -d' ' -f1 "$3.t" | median)
    printf "%-34s vexlo %7.3f s  %-9s %7.3f s  ratio %5.2f   peak RSS vexlo %6d KiB  %s %6d KiB\n" \
        "$1" "$o" "$4" "$p" "$(echo "$o / $p" | bc -l)" "$(peak < "$2.t")" "$4" "$(peak < "$3.t")"
    rm -f "$2.t" "$3.t"
}
