#!/usr/bin/env bash
# `cmake --install BUILD --prefix P`: every file in place, the links on P/bin lead into the
# program folder (and keep working when the prefix moves), the programs run from there and
# find their module and folder through the links, the desktop entry and the AppStream data
# validate, and the man pages are there.
#   install_tree.sh BUILD_DIR VERSION
set -uo pipefail
build=$1 version=$2
work=$(mktemp -d)
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
id=org.marvok.Marvok
P=$work/prefix

cmake --install "$build" --prefix "$P" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
program=$P/lib/marvok

# --- the tree ---------------------------------------------------------------------------
for file in marvok marvok-convert normalize; do
  [ -f "$program/$file" ] && [ -x "$program/$file" ] || fail "$program/$file is not an executable file"
done
[ -f "$program/marvok_media.so" ] || fail "the media module is not in the program folder"
for link in marvok marvok-convert; do
  target=$(readlink "$P/bin/$link")
  [ -L "$P/bin/$link" ] || { fail "P/bin/$link is not a link"; continue; }
  [[ $target == /* ]] && fail "P/bin/$link -> $target is absolute: the prefix could not move"
  [ "$(realpath "$P/bin/$link")" = "$(realpath "$program/$link")" ] ||
    fail "P/bin/$link leads to $(realpath "$P/bin/$link"), not into the program folder"
done
[ -e "$P/bin/normalize" ] && fail "normalize is on P/bin (Debian has another normalize)"
for file in share/applications/$id.desktop share/icons/hicolor/scalable/apps/$id.svg \
            share/metainfo/$id.metainfo.xml share/man/man1/marvok-convert.1 \
            share/man/man1/marvok-normalize.1; do
  [ -s "$P/$file" ] || fail "P/$file is missing (man pages need help2man at configure time)"
done
[ -e "$P/share/man/man1/normalize.1" ] && fail "normalize.1 would clash with Debian's normalize"
# Nothing installed may still point into the build tree.
for file in "$program"/*; do
  readelf -d "$file" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -q "$(realpath "$build")" &&
    fail "$file keeps a run path into the build tree"
done

# --- the programs, through the links ----------------------------------------------------
[ "$("$P/bin/marvok-convert" --version | head -n1)" = "marvok-convert (Marvok) $version" ] ||
  fail "P/bin/marvok-convert --version: $("$P/bin/marvok-convert" --version 2>&1 | head -n1)"
[ "$("$program/normalize" --version | head -n1)" = "normalize (Marvok) $version" ] ||
  fail "normalize --version: $("$program/normalize" --version 2>&1 | head -n1)"

# An MP3 needs the media module, which the loader looks for beside the real program: through
# the link on bin/, and again after the whole prefix moved.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1:sample_rate=44100" \
  -c:a libmp3lame -b:a 128k "$work/tone.mp3" || fail "ffmpeg could not make the MP3"
cp -a "$P" "$work/moved"
for prefix in "$P" "$work/moved"; do
  rm -f "$work/tone.wav"
  if ! (cd "$work" && "$prefix/bin/marvok-convert" convert --channels 1 tone.mp3 tone.wav) >"$work/log" 2>&1; then
    fail "$prefix/bin/marvok-convert could not convert an MP3: $(cat "$work/log")"
  elif [ "$(od -An -j20 -N4 -tu2 "$work/tone.wav" | tr -s ' ')" != " 1 1" ]; then
    fail "$prefix: the MP3 did not become mono PCM"
  fi
done
rm -rf "$work/moved"

# The window, started through its link from another folder, takes the real program folder as
# its own and makes its working folders there; it stays up until it is closed.
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && exec env QT_QPA_PLATFORM=offscreen "$P/bin/marvok") >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 100); do [ -d "$program/Audio Original" ] && break; sleep 0.05; done
sleep 0.5
if ! kill -0 "$app_pid" 2>/dev/null; then
  wait "$app_pid"; fail "the installed window exited (status $?): $(cat "$work/app.log")"
fi
kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null
app_pid=
for dir in "Audio Original" temp; do
  [ -d "$program/$dir" ] || fail "the window did not make '$dir' in its program folder"
  [ -e "$P/bin/$dir" ] || [ -e "$work/elsewhere/$dir" ] && fail "the window made '$dir' beside the link or in its working directory"
done

# --- the desktop entry, the AppStream data and the man pages ------------------------------
desktop=$P/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$P/share/metainfo/$id.metainfo.xml" >"$work/as.log" 2>&1 ||
  fail "appstreamcli validate: $(cat "$work/as.log")"
value() { sed -n "s/^$1=//p" "$desktop"; }
# The window converts the files it is given ("Open with"): a list of paths, MP3 and WAV.
[ "$(value Exec)" = "marvok %F" ] || fail "Exec=$(value Exec): not the window with its files"
for type in audio/mpeg audio/x-wav audio/wav; do
  [[ ";$(value MimeType)" == *";$type;"* ]] || fail "MimeType=$(value MimeType) lacks $type"
done
[[ $(value Categories) == *AudioVideo\;*Audio\;* ]] || fail "Categories=$(value Categories)"
[ "$(value Icon)" = "$id" ] || fail "Icon=$(value Icon) is not the installed icon's name"
[[ $(value Comment) == Converte* ]] || fail "Comment is not in Portuguese: $(value Comment)"
grep -q "<release version=\"$version\"" "$P/share/metainfo/$id.metainfo.xml" ||
  fail "the AppStream release is not $version"
grep -q '<launchable type="desktop-id">'"$id"'.desktop</launchable>' "$P/share/metainfo/$id.metainfo.xml" ||
  fail "the AppStream data does not launch $id.desktop"
for page in marvok-convert marvok-normalize; do
  file=$P/share/man/man1/$page.1
  grep -q "^\.TH .*\"Marvok $version\"" "$file" || fail "$page.1 is not of version $version"
  sed -n '/^\.SH NAME/,/^\.SH/p' "$file" | grep -q "^$page " || fail "$page.1 does not name $page"
  grep -qF -- '\-\-version' "$file" || fail "$page.1 does not hold the --help text"
done

[ $failures -eq 0 ] && echo "install tree: every check passed"
exit $(( failures > 0 ))
