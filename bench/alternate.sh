# Shared by the start-up and panel benchmarks (sourced, not run): one timed run of a command with
# its peak resident size, and the median of a list of numbers.
#
# timed OUT CMD...: runs CMD (an executable, not a shell function; output discarded) and appends
# "MICROSECONDS KB" (wall time, peak resident size) to OUT.
timed() {
    local out=$1
    shift
    python3 "$(dirname "${BASH_SOURCE[0]}")/runstat.py" "$@" >> "$out" || true
}

# median FILE COLUMN: the median of one column (1: microseconds, 2: kilobytes).
median() {
    awk -v c="$2" '{ print $c }' "$1" | sort -n | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print 0; exit }
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# ms MICROSECONDS: milliseconds with one decimal.
ms() { awk -v u="$1" 'BEGIN { printf "%.1f", u / 1000 }'; }
# ratio A B: A / B with two decimals ("-" when B is 0).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
# mb KB: megabytes with one decimal.
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
