#!/usr/bin/env bash
# Every row of the speed table in one place: each job timed side by side with its peers in
# one hyperfine run (10-minute 16-bit stereo inputs, outputs on tmpfs), printing our median,
# the best peer's, their ratio (ours / peer: below 1 is faster), ours against the copy limit
# (a plain cp of a file of the output's size on the same file system) and the peak memory
# of every command (/usr/bin/time -f %M, KiB). CORES=0,1 pins every command to those cores.
# OUT_DIR (default /dev/shm) is where outputs go; RUNS=N sets hyperfine's runs.
set -euo pipefail
: "${BIN:?}" "${BENCH_DIR:?}"
mc="$BIN/marvok-convert"
[ -x "$mc" ] || { echo "table: $mc not built" >&2; exit 1; }
out_dir=$(mktemp -d "${OUT_DIR:-/dev/shm}/marvok-table.XXXXXX")
trap 'rm -rf "$out_dir"' EXIT
out="$out_dir/out.wav"
pin=""
[ -z "${CORES:-}" ] || pin="taskset -c $CORES "

tone() {   # rate file: two sines, one per channel, as convert.sh makes them
  [ -f "$2" ] || sox -n -r "$1" -c 2 -b 16 "$2" synth 600 sine 440 sine 660 gain -3
}
in44="$BENCH_DIR/stereo16-44100-10min.wav"; tone 44100 "$in44"
in48="$BENCH_DIR/stereo16-48000-10min.wav"; tone 48000 "$in48"
in22="$BENCH_DIR/stereo16-22050-10min.wav"; tone 22050 "$in22"
in8="$BENCH_DIR/stereo16-8000-10min.wav"; tone 8000 "$in8"
pcm="$BENCH_DIR/adpcm-pcm16-stereo-10min.wav"
ima="$BENCH_DIR/adpcm-ima-stereo-10min.wav"
ms="$BENCH_DIR/adpcm-ms-stereo-10min.wav"
[ -f "$pcm" ] || sox -n -r 44100 -c 2 -b 16 "$pcm" synth 600 pinknoise sine 440 vol 0.4
[ -f "$ima" ] || sox -D "$pcm" -e ima-adpcm "$ima"
[ -f "$ms" ] || sox -D "$pcm" -e ms-adpcm "$ms"
mp3="$BENCH_DIR/stereo-128k-10min.mp3"
if [ ! -f "$mp3" ]; then
  sox -n -r 44100 -c 2 -b 16 "$out_dir/src.wav" synth 600 pinknoise synth 600 sine mix 300-3000 gain -6
  lame --quiet -b 128 "$out_dir/src.wav" "$mp3"
  rm -f "$out_dir/src.wav"
fi

ff="ffmpeg -nostdin -v error -y"
printf '%-34s %9s %18s %7s %7s   %s\n' job marvok "best peer" ratio "x copy" "peak memory KiB"

# row NAME OUTPUT_BYTES OURS PEER_NAME PEER [PEER_NAME PEER]...: the output of every command is $out.
row() {
  local name=$1 bytes=$2 ours=$3; shift 3
  local json="$out_dir/row.json" blank="$out_dir/blank"
  head -c "$bytes" /dev/zero > "$blank"
  local args=(-n marvok "$pin$ours" -n copy "${pin}cp '$blank' '$out_dir/copy'")
  local names=("$@") peers=()
  while [ $# -gt 0 ]; do args+=(-n "$1" "$pin$2"); peers+=("$1"); shift 2; done
  hyperfine -N --style none --warmup 1 --runs "${RUNS:-7}" --prepare "rm -f '$out' '$out_dir/copy'" \
    --export-json "$json" "${args[@]}" >/dev/null 2>&1 || \
  hyperfine --style none --warmup 1 --runs "${RUNS:-7}" --prepare "rm -f '$out' '$out_dir/copy'" \
    --export-json "$json" "${args[@]}" >/dev/null
  local mem="marvok $(peak "$ours")"
  for p in "${peers[@]}"; do
    for ((i = 0; i < ${#names[@]}; i += 2)); do
      [ "${names[i]}" = "$p" ] && mem+="  $p $(peak "${names[i+1]}")"
    done
  done
  python3 - "$json" "$name" "$mem" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
ours, copy = r.pop("marvok"), r.pop("copy")
peer = min(r, key=r.get) if r else None
best = f"{peer} {r[peer]:.3f}" if peer else "-"
ratio = f"{ours / r[peer]:.2f}" if peer else "-"
print(f"{sys.argv[2]:<34} {ours:8.3f}s {best:>17}s {ratio:>7} {ours / copy:7.1f}   {sys.argv[3]}")
PY
}
peak() { eval "/usr/bin/time -f %M $pin$1" 2>&1 >/dev/null | tail -1; }

mono8=$((600 * 44100))        # 10 minutes of 8-bit mono at 44100 Hz
stereo16=$((600 * 44100 * 4))
row "44.1k stereo 16-bit -> 8-bit mono" $mono8 "$mc convert --bits 8 --channels 1 $in44 $out" \
  sox "sox -D $in44 -b 8 -c 1 $out" ffmpeg "$ff -i $in44 -ac 1 -c:a pcm_u8 $out"
for r in 48000 22050 8000; do
  in=$BENCH_DIR/stereo16-$r-10min.wav
  row "${r} -> 44100, 8-bit mono" $mono8 "$mc convert --rate 44100 --bits 8 --channels 1 $in $out" \
    sox "sox $in -b 8 -c 1 $out rate -q 44100" ffmpeg "$ff -i $in -ar 44100 -ac 1 -c:a pcm_u8 $out"
done
row "MS ADPCM -> 16-bit" $stereo16 "$mc convert $ms $out" \
  sox "sox $ms -e signed-integer -b 16 $out" ffmpeg "$ff -i $ms -c:a pcm_s16le $out"
row "IMA ADPCM -> 16-bit" $stereo16 "$mc convert $ima $out" \
  sox "sox $ima -e signed-integer -b 16 $out" ffmpeg "$ff -i $ima -c:a pcm_s16le $out"
row "16-bit -> IMA ADPCM" $((stereo16 / 4)) "$mc convert --format ima-adpcm $pcm $out" \
  sox "sox -D $pcm -e ima-adpcm $out" ffmpeg "$ff -i $pcm -c:a adpcm_ima_wav $out"
row "MP3 -> 16-bit" $stereo16 "$mc convert $mp3 $out" \
  mpg123 "mpg123 -q -w $out $mp3" ffmpeg "$ff -i $mp3 $out"
if "$mc" standard --help >/dev/null 2>&1; then
  row "standard conversion, 48 kHz WAV" $mono8 "$mc standard -q -o $out_dir $in48" \
    "sox --norm" "sox --norm $in48 -b 8 -c 1 $out rate -q 44100"
  row "standard conversion, MP3" $mono8 "$mc standard -q -o $out_dir $mp3" \
    "sox --norm" "sox --norm $mp3 -b 8 -c 1 $out"
fi
