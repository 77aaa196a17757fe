#!/usr/bin/env bash
# Start-up and idle cost of the client: time from start to the first presented frame of the
# login window, resident memory at that moment, and CPU use while idle with the window
# unfocused. Runs under its own Xvfb when no display is set.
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
c0=$(cpu); s0=$(date +%s%N)
sleep "$idle"
c1=$(cpu); s1=$(date +%s%N)

awk -v ms=$(( (t1 - t0) / 1000000 )) -v inside="$inside" -v rss="$rss_kb" -v dc=$((c1 - c0)) -v tk="$ticks" \
    -v dt=$(( s1 - s0 )) -v idle="$idle" 'BEGIN {
  printf "first frame (wall clock from spawn): %d ms\n", ms
  printf "first frame (inside the process):    %s ms\n", inside
  printf "resident memory at first frame:      %.1f MiB\n", rss / 1024
  printf "CPU while idle and unfocused (%ds):   %.3f%% of one core\n", idle, 100 * (dc / tk) / (dt / 1e9)
}'
