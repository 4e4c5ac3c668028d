#!/usr/bin/env bash
# ADPCM: decoding 10 minutes of stereo IMA and Microsoft ADPCM to 16-bit PCM, and encoding
# 16-bit PCM to IMA ADPCM; marvok-convert against sox and ffmpeg. Prints peer ÷ ours.
set -euo pipefail
: "${BIN:?}" "${BENCH_DIR:?}"
convert="$BIN/marvok-convert"
[ -x "$convert" ] || { echo "adpcm: $convert not built" >&2; exit 1; }

pcm=$BENCH_DIR/adpcm-pcm16-stereo-10min.wav
ima=$BENCH_DIR/adpcm-ima-stereo-10min.wav
ms=$BENCH_DIR/adpcm-ms-stereo-10min.wav
[ -f "$pcm" ] || sox -n -r 44100 -c 2 -b 16 "$pcm" synth 600 pinknoise sine 440 vol 0.4
[ -f "$ima" ] || sox -D "$pcm" -e ima-adpcm "$ima"
[ -f "$ms" ] || sox -D "$pcm" -e ms-adpcm "$ms"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# run NAME OURS SOX FFMPEG: times the three commands and prints how many times faster we are.
run() {
  local name=$1 json=$out/$1.json
  echo "--- $name"
  hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$json" \
    -n marvok "$2" -n sox "$3" -n ffmpeg "$4"
  python3 - "$json" "$name" <<'EOF'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"{sys.argv[2]}: marvok {r['marvok']:.3f} s; sox/marvok {r['sox'] / r['marvok']:.2f}x; "
      f"ffmpeg/marvok {r['ffmpeg'] / r['marvok']:.2f}x")
EOF
}

ff="ffmpeg -nostdin -loglevel error -y"
run decode-ima \
  "$convert convert $ima $out/ours.wav" \
  "sox $ima -e signed-integer -b 16 $out/sox.wav" \
  "$ff -i $ima -c:a pcm_s16le $out/ffmpeg.wav"
run decode-ms \
  "$convert convert $ms $out/ours.wav" \
  "sox $ms -e signed-integer -b 16 $out/sox.wav" \
  "$ff -i $ms -c:a pcm_s16le $out/ffmpeg.wav"
run encode-ima \
  "$convert convert --format ima-adpcm $pcm $out/ours.wav" \
  "sox -D $pcm -e ima-adpcm $out/sox.wav" \
  "$ff -i $pcm -c:a adpcm_ima_wav $out/ffmpeg.wav"
