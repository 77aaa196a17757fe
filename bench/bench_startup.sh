#!/usr/bin/env bash
# Start-up and idle cost of the client: time from start to the first presented frame of the
# login window, resident memory at that moment, and CPU use and wake-ups per second per thread
# while idle, with the window unfocused and then focused. Runs under its own Xvfb when no
# display is set.
#
# usage: bench/bench_startup.sh [path/to/jev_client] [idle seconds, default 60]
set -euo pipefail

client="$(realpath "${1:-build/client/jev_client}")"
idle="${2:-60}"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$client" "$idle"
fi
[ -x "$client" ] || { echo "no client at $client (build first)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'kill $pid $msg 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

t0=$(date +%s%N)
"$client" & pid=$!
until grep -q "first frame presented" jev_client.log 2>/dev/null; do
  kill -0 $pid 2>/dev/null || { echo "client ended early" >&2; cat jev_client.log >&2; exit 1; }
  sleep 0.002
done
t1=$(date +%s%N)
rss_kb=$(awk '/^VmRSS/ {print $2}' /proc/$pid/status)
inside=$(grep -o "first frame presented: [0-9]* ms" jev_client.log | grep -o "[0-9]*" | head -1)

# Another client's window takes the focus, as when the user works elsewhere.
xmessage -geometry 200x80+0+0 "elsewhere" & msg=$!
sleep 0.5
jev_win=$(xdotool search --name "^Jev" | head -1)
other=$(xdotool search --name "xmessage" | head -1 || true)
[ -n "$jev_win" ] && xdotool windowfocus --sync "$jev_win" 2>/dev/null || true
[ -n "$other" ] && xdotool windowfocus --sync "$other" 2>/dev/null || true
sleep 1

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' /proc/$pid/stat; }
# "tid name switches" for every thread, voluntary and involuntary context switches together.
switches() {
  for t in /proc/$pid/task/*; do
    printf "%s %s %s\n" "${t##*/}" "$(tr ' ' '_' < "$t/comm")" \
      "$(awk '/ctxt_switches/ {s += $2} END {print s}' "$t/status")"
  done | sort
}
measure() {  # label: CPU share and wake-ups per second per thread over the idle time
  local c0 c1 s0 s1
  switches > "$work/sw0"; c0=$(cpu); s0=$(date +%s%N)
  sleep "$idle"
  c1=$(cpu); s1=$(date +%s%N); switches > "$work/sw1"
  awk -v dc=$((c1 - c0)) -v tk="$ticks" -v dt=$(( s1 - s0 )) -v idle="$idle" -v label="$1" 'BEGIN {
    printf "CPU while idle and %s (%ds): %.3f%% of one core\n", label, idle, 100 * (dc / tk) / (dt / 1e9) }'
  join "$work/sw0" "$work/sw1" | awk -v idle="$idle" '{ d = $5 - $3; if (d > 0) { by[$2] += d; all += d } }
    END { printf "  wake-ups per second: %.1f in all", all / idle
          for (n in by) printf ", %s %.1f", n, by[n] / idle; printf "\n" }'
}

awk -v ms=$(( (t1 - t0) / 1000000 )) -v inside="$inside" -v rss="$rss_kb" 'BEGIN {
  printf "first frame (wall clock from spawn): %d ms\n", ms
  printf "first frame (inside the process):    %s ms\n", inside
  printf "resident memory at first frame:      %.1f MiB\n", rss / 1024
}'
measure unfocused
# The user comes back: the window has the focus and nothing moves.
[ -n "$jev_win" ] && xdotool windowfocus --sync "$jev_win" 2>/dev/null || true
xdotool mousemove 1 1 2>/dev/null || true
sleep 1
measure focused
