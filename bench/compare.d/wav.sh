#!/usr/bin/env bash
# The WAV copy chain: marvok-convert convert of a 10-minute 16-bit stereo 44100 Hz WAV against
# sox, ffmpeg and cp, side by side; ratios (peer time / our time) and peak memory.
set -euo pipefail
: "${BIN:?}" "${BENCH_DIR:?}"
in="$BENCH_DIR/stereo16-44100-10min.wav"
out="$BENCH_DIR/wav-out.wav"
[ -f "$in" ] || sox -n -r 44100 -c 2 -b 16 "$in" synth 600 sine 440 sine 660 gain -3

json="$BENCH_DIR/wav.json"
# Each run writes a new file: replacing a large one costs every tool the same extra flush.
hyperfine --style basic --warmup 2 --runs "${RUNS:-10}" --prepare "rm -f '$out'" --export-json "$json" \
  -n marvok "$BIN/marvok-convert convert '$in' '$out'" \
  -n sox "sox '$in' '$out'" \
  -n ffmpeg "ffmpeg -v error -y -i '$in' -c:a pcm_s16le '$out'" \
  -n cp "cp '$in' '$out'"

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }'; }
echo
echo "Peak memory (KiB):"
printf '  %-8s %s\n' marvok "$(peak "$BIN/marvok-convert" convert "$in" "$out")"
printf '  %-8s %s\n' sox "$(peak sox "$in" "$out")"
printf '  %-8s %s\n' ffmpeg "$(peak ffmpeg -v error -y -i "$in" -c:a pcm_s16le "$out")"
printf '  %-8s %s\n' cp "$(peak cp "$in" "$out")"
rm -f "$out"

/usr/bin/python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ours = r["marvok"]
print("\nMean times and ratios (peer / marvok; above 1 means marvok is faster):")
for name, t in r.items():
    print(f"  {name:8s} {t * 1000:8.1f} ms   ratio {t / ours:5.2f}")
PY
