#!/usr/bin/env bash
# normalize -m 100% against sox --norm on 10 minutes of 16-bit stereo at 44.1 kHz.
# Both start from a fresh copy of the same file (normalize works in place; a levelled file
# would not be rewritten again), so both read it from the page cache.
set -euo pipefail
input=$BENCH_DIR/normalize-10min-s16-stereo.wav
work=$BENCH_DIR/normalize-work.wav
out=$BENCH_DIR/normalize-sox-out.wav
if [ ! -f "$input" ]; then
  sox -n -r 44100 -c 2 -b 16 "$input" synth 600 sine 440 sine 660 vol 0.4
fi
json=$BENCH_DIR/normalize.json
hyperfine --warmup 2 --runs ${RUNS:-10} --export-json "$json" \
  --prepare "cp $input $work" \
  -n normalize "$BIN/normalize -q -m 100% $work" \
  -n "sox --norm" "sox --norm $work $out"
rm -f "$work" "$out"
/usr/bin/python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"normalize {r['normalize']*1000:.1f} ms, sox --norm {r['sox --norm']*1000:.1f} ms: "
      f"normalize is {r['sox --norm']/r['normalize']:.2f}x faster")
PY
