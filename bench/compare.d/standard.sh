#!/usr/bin/env bash
# The window's job, two ways (SETS="long batch", the default, or either one):
# long: 20 ten-minute files (WAV of several widths, rates and layouts, and MP3s):
#   `marvok-convert standard -j N` against the same job done by sox (--norm, 8-bit mono
#   44100 Hz) in a shell loop and under xargs -P N, and by ffmpeg under xargs -P N (a
#   volumedetect pass for the peak, then the gain and the conversion). Prints peer ÷ ours.
#   JOBS=N sets N (default 4, at most the cores this shell may use). A second marvok line
#   keeps the intermediate files in /dev/shm (-w).
# batch: 240 short files (2 to 15 s; WAV of several widths, rates and layouts, and MP3s) in
#   nested folders with spaces and accents, one `standard -j N` on the folder against
#   `xargs -P N sox --norm` into the same tree, every command pinned with taskset to the
#   cores of each of BATCH_CORES (default "0-3 0-1"; N their count). Prints ours ÷ sox.
set -euo pipefail
sets=${SETS:-long batch}

batch() {
  local dir=$BENCH_DIR/standard-batch out=$BENCH_DIR/standard-batch-out
  local folders=("Disco Um/Lado A" "Disco Um/Lado B" "Disco Dois/Lado A" "Disco Dois/Lado B"
                 "Coleção/Ação e Reação" "Coleção/Vozes" "Ao vivo" "Ao vivo/Extras/Ensaios")
  local kinds=("-r 44100 -c 2 -b 16" "-r 48000 -c 2 -b 16" "-r 22050 -c 1 -b 16" "-r 44100 -c 1 -b 16"
               "-r 48000 -c 2 -b 24" "-r 8000 -c 1 -b 8" "-r 44100 -c 2 -e float -b 32" "-r 96000 -c 2 -b 16"
               "-r 32000 -c 2 -b 16" "-r 16000 -c 1 -b 16")
  local n=0 f i secs name
  for f in "${folders[@]}"; do
    mkdir -p "$dir/$f"
    for i in $(seq 1 30); do
      n=$((n + 1)); secs=$(((n * 7) % 14 + 2)); name="$dir/$f/faixa $i"
      if [ $((n % 4)) -eq 0 ]; then   # every fourth an MP3
        [ -f "$name.mp3" ] || sox -n -r 44100 -c 2 -b 16 -t wav - synth $secs sine $((200 + n)) sine $((300 + n)) \
          vol 0.3 2>/dev/null | lame --quiet -b 128 - "$name.mp3"
      else
        [ -f "$name.wav" ] || sox -n ${kinds[n % 10]} "$name.wav" synth $secs sine $((200 + n))-$((900 + n)) vol 0.$((n % 7 + 2))
      fi
    done
  done
  echo "batch: $(find "$dir" -type f | wc -l) files of 2 to 15 s in $(find "$dir" -mindepth 1 -type d | wc -l) folders, $(du -sh "$dir" | cut -f1)"
  # The peer's job: one file into the same place in the output tree as ours.
  local sox_job='o="$2/${1#$3/}"; sox --norm "$1" -b 8 -c 1 -r 44100 "${o%.*}.wav"'
  local prepare="rm -rf '$out' && mkdir -p '$out' && (cd '$dir' && find . -type d -exec mkdir -p '$out/{}' \;)"
  local cores jobs json
  for cores in ${BATCH_CORES:-0-3 0-1}; do
    jobs=$(taskset -c "$cores" nproc)
    json=$BENCH_DIR/standard-batch.json
    hyperfine --warmup 1 --runs "${RUNS:-10}" --export-json "$json" --prepare "$prepare" \
      -n marvok "taskset -c $cores $BIN/marvok-convert standard -q -j $jobs -o '$out' '$dir'" \
      -n "xargs sox" "find '$dir' -type f -print0 | taskset -c $cores xargs -0 -P $jobs -I{} sh -c '$sox_job' _ {} '$out' '$dir'"
    /usr/bin/python3 - "$json" "$cores" "$jobs" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ours, sox = r["marvok"], r["xargs sox"]
print(f"batch on cores {sys.argv[2]} (-j {sys.argv[3]}): marvok {ours['median']:.3f} s, xargs sox {sox['median']:.3f} s "
      f"(medians); ours / sox = {ours['median'] / sox['median']:.2f}")
PY
  done
  rm -rf "$out"
}

case " $sets " in *" batch "*) batch ;; esac
case " $sets " in *" long "*) ;; *) exit 0 ;; esac
dir=$BENCH_DIR/standard-20x10min
out=$BENCH_DIR/standard-out
cores=$(nproc)
jobs=${JOBS:-4}
[ "$jobs" -le "$cores" ] || jobs=$cores
mkdir -p "$dir"

# name, then sox's output options for it
wavs=(
  "s16-stereo-44100.wav|-r 44100 -c 2 -b 16"   "s16-mono-44100.wav|-r 44100 -c 1 -b 16"
  "s24-stereo-48000.wav|-r 48000 -c 2 -b 24"   "s16-stereo-48000.wav|-r 48000 -c 2 -b 16"
  "u8-mono-22050.wav|-r 22050 -c 1 -b 8"       "s16-stereo-22050.wav|-r 22050 -c 2 -b 16"
  "f32-stereo-44100.wav|-r 44100 -c 2 -e float -b 32" "s32-mono-96000.wav|-r 96000 -c 1 -b 32"
  "s16-stereo-32000.wav|-r 32000 -c 2 -b 16"   "s24-mono-44100.wav|-r 44100 -c 1 -b 24"
  "s16-mono-16000.wav|-r 16000 -c 1 -b 16"     "s16-stereo-11025.wav|-r 11025 -c 2 -b 16"
  "u8-stereo-8000.wav|-r 8000 -c 2 -b 8"       "s16-stereo-88200.wav|-r 88200 -c 2 -b 16"
)
mp3s=("mp3-stereo-44100-128k" "mp3-stereo-44100-192k" "mp3-mono-44100-96k" "mp3-stereo-48000-160k"
      "mp3-stereo-32000-128k" "mp3-joint-44100-256k")
for wav in "${wavs[@]}"; do
  name=${wav%%|*}
  [ -f "$dir/$name" ] || sox -n ${wav#*|} "$dir/$name" synth 600 sine 220-1760 sine 330 vol 0.35
done
for name in "${mp3s[@]}"; do
  [ -f "$dir/$name.mp3" ] && continue
  IFS=- read -r _ layout rate kbit <<<"$name"
  channels=2; [ "$layout" = mono ] && channels=1
  sox -n -r "$rate" -c "$channels" -b 16 "$BENCH_DIR/standard-mp3-source.wav" synth 600 sine 440 sine 550 vol 0.3
  lame --quiet -b "${kbit%k}" "$BENCH_DIR/standard-mp3-source.wav" "$dir/$name.mp3"
done
rm -f "$BENCH_DIR/standard-mp3-source.wav"
files=$(ls "$dir" | wc -l)
echo "inputs: $files files of 10 minutes, $(du -sh "$dir" | cut -f1); N = $jobs of $cores cores"

# One peer job per file: $1 the input, $2 the output folder.
sox_job='sox --norm "$1" -b 8 -c 1 -r 44100 "$2/$(basename "${1%.*}").wav"'
ffmpeg_job='gain=$(ffmpeg -hide_banner -nostats -i "$1" -af volumedetect -f null - 2>&1 |
             sed -n "s/.*max_volume: \(-\{0,1\}[0-9.]*\) dB.*/\1/p");
  ffmpeg -hide_banner -loglevel error -y -i "$1" -af "volume=${gain#-}dB" \
    -ac 1 -ar 44100 -c:a pcm_u8 "$2/$(basename "${1%.*}").wav"'
# The slash follows a folder given as a link.
list="find '$dir/' -type f -print0"

json=$BENCH_DIR/standard.json
hyperfine --warmup 1 --runs "${RUNS:-3}" --export-json "$json" \
  --prepare "rm -rf '$out' && mkdir -p '$out'" \
  -n marvok "$BIN/marvok-convert standard -q -j $jobs -o '$out' '$dir'/*" \
  -n "marvok -w /dev/shm" "$BIN/marvok-convert standard -q -j $jobs -w /dev/shm -o '$out' '$dir'/*" \
  -n "sox loop" "for f in '$dir'/*; do sh -c '$sox_job' _ \"\$f\" '$out'; done" \
  -n "xargs sox" "$list | xargs -0 -P $jobs -I{} sh -c '$sox_job' _ {} '$out'" \
  -n "xargs ffmpeg" "$list | xargs -0 -P $jobs -I{} sh -c '$ffmpeg_job' _ {} '$out'"
rm -rf "$out"
/usr/bin/python3 - "$json" "$jobs" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ours = r.pop("marvok")
shm = r.pop("marvok -w /dev/shm")
print(f"marvok-convert standard -j {sys.argv[2]}: {ours:.2f} s; with -w /dev/shm: {shm:.2f} s")
for name, t in r.items():
    print(f"  {name:13s} {t:7.2f} s   {t / ours:5.2f}x ours")
best = min(r, key=r.get)
print(f"against the best peer ({best}): {r[best] / ours:.2f}x, with -w /dev/shm {r[best] / shm:.2f}x")
PY
