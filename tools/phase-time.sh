#!/usr/bin/env bash
# phase-time.sh <log> <name> <command…>: runs the command and appends
# "<name> <wall s> <user s> <system s> <exit status>" to <log>, passing the status on.
log=$1 name=$2
shift 2
start=$(date +%s.%N)
"$@"
status=$?
end=$(date +%s.%N)
# The second line of `times`: the CPU time of this shell's children ("1m2.500s 0m3.250s").
# Written from this shell itself: in a subshell it would count the subshell's children.
record=$(mktemp)
times > "$record"
read -r user system < <(tail -1 "$record")
rm -f "$record"
awk -v n="$name" -v a="$start" -v b="$end" -v u="$user" -v s="$system" -v st="$status" '
    function seconds(t,  p) { split(t, p, /[ms]/); return p[1] * 60 + p[2] }
    BEGIN { printf "%s %.1f %.1f %.1f %d\n", n, b - a, seconds(u), seconds(s), st }' >> "$log"
exit $status
