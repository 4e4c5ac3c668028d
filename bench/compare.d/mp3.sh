#!/usr/bin/env bash
# MP3 input: decoding a 10-minute 128 kbit/s stereo MP3 to 16-bit WAV with marvok-convert
# against ffmpeg and mpg123, and the whole standard conversion (decode, normalise, 8-bit
# mono 44100 Hz, as the window does it) against sox --norm. Ratios (peer time / our time;
# above 1 means marvok is faster), the decode against the copy limit (a plain cp of a file
# of the output's size to the same place) and peak memory. CORES=0,1 runs every command on
# those cores only (marvok decodes MP3 on as many cores as it may use). The outputs go to
# tmpfs (/dev/shm) where there is one, so that the disk does not set the times; OUT_DIR
# chooses another place.
set -euo pipefail
: "${BIN:?}" "${BENCH_DIR:?}"
wav="$BENCH_DIR/mp3-source-10min.wav"
in="$BENCH_DIR/stereo-128k-10min.mp3"
out_dir=${OUT_DIR:-}
if [ -z "$out_dir" ]; then
  out_dir=$BENCH_DIR
  [ -d /dev/shm ] && [ -w /dev/shm ] && out_dir=$(mktemp -d /dev/shm/marvok-bench.XXXXXX)
fi
out="$out_dir/mp3-out.wav"
mid="$out_dir/mp3-mid.wav"
copy="$out_dir/mp3-copy.wav"   # a file of the decode's size, for the copy limit
if [ ! -f "$in" ]; then
  # Noise under a sweep: a dense spectrum keeps the decoder busy as music would.
  sox -n -r 44100 -c 2 -b 16 "$wav" synth 600 pinknoise synth 600 sine mix 300-3000 gain -6
  lame --quiet -b 128 "$wav" "$in"
  rm -f "$wav"
fi

# The window's standard conversion: MP3 to a 16-bit WAV, normalise it in place, then to
# 8-bit mono 44100 Hz.
standard="$BIN/marvok-convert convert '$in' '$mid' && $BIN/normalize -q -m 100% '$mid' \
  && $BIN/marvok-convert convert --bits 8 --channels 1 --rate 44100 '$mid' '$out'"
sox_standard="sox --norm '$in' -b 8 -c 1 -r 44100 '$out'"

runs=${RUNS:-10}
pin=""
[ -z "${CORES:-}" ] || pin="taskset -c $CORES "
decode_json="$BENCH_DIR/mp3-decode.json"
"$BIN/marvok-convert" convert -q "$in" "$copy"
hyperfine --style basic --warmup 2 --runs "$runs" --prepare "rm -f '$out'" --export-json "$decode_json" \
  -n marvok "$pin$BIN/marvok-convert convert -q '$in' '$out'" \
  -n ffmpeg "${pin}ffmpeg -v error -y -i '$in' '$out'" \
  -n mpg123 "${pin}mpg123 -q -w '$out' '$in'" \
  -n cp "${pin}cp '$copy' '$out'"

standard_json="$BENCH_DIR/mp3-standard.json"
hyperfine --style basic --warmup 1 --runs "$runs" --prepare "rm -f '$out' '$mid'" --export-json "$standard_json" \
  -n marvok "${pin}bash -c \"$standard\"" \
  -n "sox --norm" "$pin$sox_standard"

peak() { /usr/bin/time -v $pin "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }'; }
echo
echo "Peak memory (KiB):"
printf '  %-22s %s\n' "marvok decode" "$(peak "$BIN/marvok-convert" convert -q "$in" "$out")"
printf '  %-22s %s\n' "ffmpeg" "$(peak ffmpeg -v error -y -i "$in" "$out")"
printf '  %-22s %s\n' "mpg123" "$(peak mpg123 -q -w "$out" "$in")"
printf '  %-22s %s\n' "marvok standard (max)" "$(peak bash -c "$standard")"
printf '  %-22s %s\n' "sox --norm" "$(peak bash -c "$sox_standard")"
rm -f "$out" "$mid" "$copy"
[ "$out_dir" = "$BENCH_DIR" ] || [ -n "${OUT_DIR:-}" ] || rmdir "$out_dir"

/usr/bin/python3 - "$decode_json" "$standard_json" <<'PY'
import json, sys
for title, path, goal in (("Decode to 16-bit WAV", sys.argv[1], 1.2), ("Standard conversion", sys.argv[2], 2.0)):
    r = {x["command"]: x["median"] for x in json.load(open(path))["results"]}
    copy = r.pop("cp", None)
    ours = r["marvok"]
    print(f"\n{title} (medians; goal: {goal}x faster than each peer):")
    for name, t in r.items():
        print(f"  {name:12s} {t * 1000:8.1f} ms   ratio {t / ours:5.2f}")
    if copy:
        print(f"  {'cp':12s} {copy * 1000:8.1f} ms   marvok at {ours / copy:4.2f}x the copy limit (goal: 3)")
PY
