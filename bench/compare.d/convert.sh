#!/usr/bin/env bash
# The converter and the resampler on 10-minute inputs, against sox and ffmpeg side by side:
# 44100 Hz stereo 16-bit to 8-bit mono (the resampler passing through), 48000 -> 44100 and
# 22050 -> 44100. Ratios (peer time / our time) and peak memory, also ours on a 1-minute
# input to show that it does not grow with the file's length.
set -euo pipefail
: "${BIN:?}" "${BENCH_DIR:?}"
make_input() {   # rate seconds file
  [ -f "$3" ] || sox -n -r "$1" -c 2 -b 16 "$3" synth "$2" sine 440 sine 660 gain -3
}
in44="$BENCH_DIR/stereo16-44100-10min.wav"
in48="$BENCH_DIR/stereo16-48000-10min.wav"
in22="$BENCH_DIR/stereo16-22050-10min.wav"
short48="$BENCH_DIR/stereo16-48000-1min.wav"
make_input 44100 600 "$in44"
make_input 48000 600 "$in48"
make_input 22050 600 "$in22"
make_input 48000 60 "$short48"
out="$BENCH_DIR/convert-out.wav"
mc="$BIN/marvok-convert convert"

# job name: three commands (marvok, sox, ffmpeg), each writing $out
run_job() {
  local name=$1 json="$BENCH_DIR/convert-$1.json"
  echo "--- $name"
  hyperfine --style basic --warmup 1 --runs "${RUNS:-5}" --prepare "rm -f '$out'" --export-json "$json" \
    -n marvok "$2" -n sox "$3" -n ffmpeg "$4" | grep -E '^(Benchmark|  Time)'
  /usr/bin/python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ours = r["marvok"]
print("  " + "   ".join(f"{n} {t * 1000:.0f} ms (ratio {t / ours:.2f})" for n, t in r.items()))
PY
  echo "  peak memory (KiB): marvok $(peak $2)   sox $(peak $3)   ffmpeg $(peak $4)"
}
peak() { /usr/bin/time -v sh -c "$*" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }'; }

run_job to-8bit-mono \
  "$mc --bits 8 --channels 1 '$in44' '$out'" \
  "sox -D '$in44' -b 8 -c 1 '$out'" \
  "ffmpeg -v error -y -i '$in44' -ac 1 -c:a pcm_u8 '$out'"
run_job 48000-to-44100 \
  "$mc --rate 44100 '$in48' '$out'" \
  "sox '$in48' '$out' rate -q 44100" \
  "ffmpeg -v error -y -i '$in48' -ar 44100 -c:a pcm_s16le '$out'"
run_job 22050-to-44100 \
  "$mc --rate 44100 '$in22' '$out'" \
  "sox '$in22' '$out' rate -q 44100" \
  "ffmpeg -v error -y -i '$in22' -ar 44100 -c:a pcm_s16le '$out'"
echo "--- peak memory of marvok, 48000 -> 44100: 1 minute $(peak "$mc --rate 44100 '$short48' '$out'") KiB, 10 minutes $(peak "$mc --rate 44100 '$in48' '$out'") KiB"
rm -f "$out"
