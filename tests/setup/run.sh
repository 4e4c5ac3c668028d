#!/usr/bin/env bash
# scripts/run, as `make run` calls it: it installs the programs into a portable folder and
# starts the window there when a display answers; without one (no DISPLAY, or a DISPLAY with
# no X server behind it) it runs the command-line demo in that folder instead of letting Qt
# abort.
#   run.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1 source=$2
# The platform is the one scripts/run finds, never one chosen from outside.
unset QT_QPA_PLATFORM
work=$(mktemp -d)
xvfb_pid= run_pid=
cleanup() {
  [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL [$case_name]: $*"; failures=$((failures + 1)); }

free_display() {   # the first display number from $1 on with no server and no lock
  local n=$1
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  echo "$n"
}
# fmt FILE: "format channels rate bits" of a canonical WAV header
fmt() { od -An -j20 -N16 -v -tu2 "$1" | awk '{ print $1, $2, $3 + $4 * 65536, $8 }'; }

# --- no display, and a display nobody answers at: the demo, in the folder --------------
for case_name in no-display dead-display; do
  folder="$work/$case_name"
  if [ $case_name = no-display ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY bash "$source/scripts/run" "$build" "$folder" >"$work/out" 2>"$work/err"
  else
    DISPLAY=":$(free_display 77)" WAYLAND_DISPLAY= bash "$source/scripts/run" "$build" "$folder" >"$work/out" 2>"$work/err"
  fi
  status=$?
  [ $status -eq 0 ] || fail "status $status"
  grep -q "No display" "$work/out" || fail "does not say that there is no display"
  grep -qi "qt\.qpa\|abort\|could not connect" "$work/out" "$work/err" && fail "Qt was started"
  for file in marvok marvok-convert normalize marvok_media.so locale/pt_BR/LC_MESSAGES/marvok.mo; do
    [ -f "$folder/$file" ] || fail "$file is not in the portable folder"
  done
  [ "$(fmt "$folder/demo/standard.wav" 2>/dev/null)" = "1 1 44100 8" ] ||
    fail "the demo's standard.wav is not PCM mono 44100 Hz 8-bit: $(fmt "$folder/demo/standard.wav" 2>&1)"
  [ $failures -eq 0 ] || { echo "stdout:"; cat "$work/out"; echo "stderr:"; cat "$work/err"; }
done

# --- a display that answers: the window, started from the portable folder ----------------
case_name=display
for tool in Xvfb xwininfo; do
  command -v $tool >/dev/null || { fail "$tool is missing (scripts/install-deps test)"; exit 1; }
done
# Xvfb picks a free display itself and names it once it is ready, so tests that start their
# own servers at the same time cannot take the same one.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=$(cat "$work/display")
[ -n "$display" ] || { fail "Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
folder="$work/with-display"
DISPLAY=":$display" WAYLAND_DISPLAY= bash "$source/scripts/run" "$build" "$folder" >"$work/out" 2>"$work/err" &
run_pid=$!
shown=
for _ in $(seq 100); do
  if DISPLAY=":$display" xwininfo -root -tree 2>/dev/null | grep -q '"Marvok - Conversor de Arquivos'; then
    shown=1; break
  fi
  kill -0 $run_pid 2>/dev/null || break
  sleep 0.1
done
[ -n "$shown" ] || fail "no Marvok window appeared on the display"
kill -0 $run_pid 2>/dev/null || fail "the window did not stay up"
grep -q "No display" "$work/out" && fail "fell back to the demo although the display answers"
# The window takes the folder it runs from as its own: its working folders are made there.
for dir in "Audio Original" temp; do
  [ -d "$folder/$dir" ] || fail "'$dir' was not made in the portable folder"
done
[ $failures -eq 0 ] || { echo "stdout:"; cat "$work/out"; echo "stderr:"; cat "$work/err"; }

[ $failures -eq 0 ] && echo "run: every case passed"
exit $(( failures > 0 ))
