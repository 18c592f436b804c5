#!/usr/bin/env bash
# thread-cpu.sh — CPU of each thread of a running process, in ms per second, from two
# readings of /proc/<pid>/task/*/stat (utime + stime) a window apart; threads of the same
# name are added up.
#
# Usage: bench/thread-cpu.sh <command-line prefix> [delay s, default 15] [window s, default 20]
# Waits for the first process whose command line starts with the prefix, waits the delay,
# then measures. E.g. beside run-remote-screen-bench.sh:
#   bench/thread-cpu.sh "$PWD/build/bin/lumora-remote-screen-receiver" 15 20 > threads.txt &
set -euo pipefail
prefix="$1"; delay="${2:-15}"; window="${3:-20}"
pid=""
while [ -z "$pid" ]; do pid="$(pgrep -f "^$prefix" | head -1 || true)"; [ -n "$pid" ] || sleep 0.5; done
sleep "$delay"
reading() {
  for t in /proc/"$pid"/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(awk '{print $14 + $15}' "$t/stat" 2>/dev/null || echo 0)" "$(tr ' ' '_' < "$t/comm" 2>/dev/null || echo gone)"
  done | sort
}
before="$(reading)"; sleep "$window"; after="$(reading)"
join <(echo "$before") <(echo "$after") | awk -v w="$window" -v hz="$(getconf CLK_TCK)" '
  { ms = ($4 - $2) * 1000 / hz / w; total += ms; byName[$3] += ms }
  END { for (n in byName) if (byName[n] > 0) printf "%-22s %7.1f ms/s\n", n, byName[n]; printf "%-22s %7.1f ms/s\n", "TOTAL", total }' |
  sort -k2 -n -r
