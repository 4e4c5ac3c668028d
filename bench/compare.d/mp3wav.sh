#!/usr/bin/env bash
# MPEG Layer III inside WAV (format tag 0x55, as ffmpeg writes it): `info` of a 60-minute
# stereo 128 kbit/s file against ffprobe and against ffmpeg's decode of it, and the whole
# standard conversion against ffmpeg's one-pass conversion to 8-bit mono 44100 Hz, side by
# side in one hyperfine run each. Goals: info at most 0.2x the decode, standard at most 1.5x
# the one-pass conversion. MINUTES=N sets the length; CORES=0,1 pins every command; the
# outputs go to tmpfs (/dev/shm) where there is one, or to OUT_DIR.
set -euo pipefail
: "${BIN:?}" "${BENCH_DIR:?}"
minutes=${MINUTES:-60}
in="$BENCH_DIR/mp3wav-stereo-128k-${minutes}min.wav"
out_dir=${OUT_DIR:-}
if [ -z "$out_dir" ]; then
  out_dir=$BENCH_DIR
  [ -d /dev/shm ] && [ -w /dev/shm ] && out_dir=$(mktemp -d /dev/shm/marvok-bench.XXXXXX)
fi
if [ ! -f "$in" ]; then
  src="$BENCH_DIR/mp3wav-source.wav"
  # Noise under a sweep: a dense spectrum keeps the decoder busy as music would.
  sox -n -r 44100 -c 2 -b 16 "$src" synth $((minutes * 60)) pinknoise synth $((minutes * 60)) sine mix 300-3000 gain -6
  ffmpeg -v error -y -i "$src" -c:a libmp3lame -b:a 128k -f wav "$in"
  rm -f "$src"
fi
out="$out_dir/mp3wav-out.wav"
runs=${RUNS:-5}
pin=""
[ -z "${CORES:-}" ] || pin="taskset -c $CORES "

info_json="$BENCH_DIR/mp3wav-info.json"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$info_json" \
  -n "marvok info" "$pin$BIN/marvok-convert info '$in'" \
  -n ffprobe "${pin}ffprobe -v error -show_entries format=duration '$in'" \
  -n "ffmpeg decode" "${pin}ffmpeg -v error -i '$in' -f null -"

standard_json="$BENCH_DIR/mp3wav-standard.json"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$standard_json" \
  --prepare "rm -f '$out_dir/$(basename "$in")' '$out'" \
  -n "marvok standard" "$pin$BIN/marvok-convert standard -q -o '$out_dir' '$in'" \
  -n "ffmpeg one pass" "${pin}ffmpeg -v error -y -i '$in' -ac 1 -ar 44100 -c:a pcm_u8 '$out'"

peak() { /usr/bin/time -v $pin "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }'; }
echo
echo "Peak memory (KiB):"
printf '  %-18s %s\n' "marvok info" "$(peak "$BIN/marvok-convert" info "$in")"
printf '  %-18s %s\n' "marvok standard" "$(peak "$BIN/marvok-convert" standard -q -o "$out_dir" "$in")"
printf '  %-18s %s\n' "ffmpeg one pass" "$(peak ffmpeg -v error -y -i "$in" -ac 1 -ar 44100 -c:a pcm_u8 "$out")"
rm -f "$out_dir/$(basename "$in")" "$out"
[ "$out_dir" = "$BENCH_DIR" ] || [ -n "${OUT_DIR:-}" ] || rmdir "$out_dir"

/usr/bin/python3 - "$info_json" "$standard_json" <<'PY'
import json, sys
info = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
std = {x["command"]: x["median"] for x in json.load(open(sys.argv[2]))["results"]}
print("\nMedians:")
for name, t in {**info, **std}.items():
    print(f"  {name:16s} {t * 1000:9.1f} ms")
print(f"info at {info['marvok info'] / info['ffmpeg decode']:.3f}x ffmpeg's decode (goal: at most 0.2)")
print(f"standard at {std['marvok standard'] / std['ffmpeg one pass']:.2f}x ffmpeg's one pass (goal: at most 1.5)")
PY
