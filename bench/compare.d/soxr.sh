#!/usr/bin/env bash
# The high-quality resampler (convert --resampler soxr) against sox's `rate -v`, the same kind
# of filter, side by side in one hyperfine run per rate: 10-minute 16-bit stereo inputs at
# 48000, 22050 and 8000 Hz made 44100 Hz, 16-bit (sox -D: no dither, as ours). Ratios are
# sox's time over ours (above 1: ours is faster). Outputs go to OUT_DIR (default /dev/shm).
set -euo pipefail
: "${BIN:?}" "${BENCH_DIR:?}"
out_dir=$(mktemp -d "${OUT_DIR:-/dev/shm}/marvok-soxr.XXXXXX")
trap 'rm -rf "$out_dir"' EXIT
for r in 48000 22050 8000; do
  in="$BENCH_DIR/stereo16-$r-10min.wav"
  [ -f "$in" ] || sox -n -r "$r" -c 2 -b 16 "$in" synth 600 sine 440 sine 660 gain -3
  json="$out_dir/soxr-$r.json"
  echo "--- $r -> 44100"
  hyperfine -N --style basic --warmup 1 --runs "${RUNS:-5}" --export-json "$json" \
    -n marvok "$BIN/marvok-convert convert -q --rate 44100 --resampler soxr $in $out_dir/ours.wav" \
    -n "sox rate -v" "sox -D $in $out_dir/sox.wav rate -v 44100" | grep -E '^(Benchmark|  Time)'
  /usr/bin/python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
ours = r["marvok"]
print("  " + "   ".join(f"{n} {t * 1000:.0f} ms (ratio {t / ours:.2f})" for n, t in r.items()))
PY
done
