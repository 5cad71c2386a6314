#!/bin/bash
# Peak resident memory and wall time of `modhost run` on a harmonic_osc saw at
# 48 kHz in blocks of 64 with every output recorded, for runs of 1 s, 1 min,
# 10 min and 1 h (a 691 MB WAV), three times each, the binaries given taken
# in turns; prints the medians (docs/modhost.md has the figures).
#
#   scripts/run_memory.sh build/native/bin/modhost [OTHER_MODHOST...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 MODHOST [MODHOST...]" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/run_memory.XXXXXX")
trap 'rm -rf "$work"' EXIT
for seconds in 1 60 600 3600; do
  cat > "$work/osc_$seconds.json" <<JSON
{ "module": "harmonic_osc", "sampleRate": 48000, "blockSize": 64, "samples": $((seconds * 48000)),
  "pins": { "Active": "ON", "Waveform A": "Saw", "Pitch": { "volts": 4 } } }
JSON
done
for repetition in 1 2 3; do
  for seconds in 1 60 600 3600; do
    for binary in "$@"; do
      /usr/bin/time -f "$binary $seconds %M %e" -a -o "$work/times" \
        "$binary" run "$work/osc_$seconds.json" --out "$work/out" >/dev/null 2>&1
      rm -rf "$work/out"
    done
  done
done
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/times" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    binary, seconds, rss, wall = line.split()
    runs[(binary, int(seconds))].append((int(rss) / 1024, float(wall)))
print(f"{'modhost':50} {'run':>6} {'RSS MB':>8} {'wall s':>7}")
for (binary, seconds), values in sorted(runs.items(), key=lambda item: (item[0][1], item[0][0])):
    rss = statistics.median(v[0] for v in values)
    wall = statistics.median(v[1] for v in values)
    print(f"{binary[-50:]:50} {seconds:>5}s {rss:8.1f} {wall:7.2f}")
PY
