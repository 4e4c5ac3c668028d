#!/usr/bin/env bash
# `cmake --install BUILD --prefix P` (P with a space and an accent): every file in place, the
# links on P/bin lead into the program folder (and keep working when the prefix moves), the
# programs run from there and find their module and folder through the links, the desktop
# entry and the AppStream data validate, the entry starts the window though P/bin is not on
# PATH, and the man pages are there.
#   install_tree.sh BUILD_DIR VERSION RELEASE_DATE
set -uo pipefail
build=$1 version=$2 release_date=$3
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
P="$work/pré fixo"

cmake --install "$build" --prefix "$P" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
program=$P/lib/marvok

# --- the tree ---------------------------------------------------------------------------
for file in marvok marvok-convert normalize; do
  [ -f "$program/$file" ] && [ -x "$program/$file" ] || fail "$program/$file is not an executable file"
done
[ -f "$program/marvok_media.so" ] || fail "the media module is not in the program folder"
for pair in marvok=marvok marvok-convert=marvok-convert marvok-normalize=normalize; do
  link=${pair%=*} file=${pair#*=}
  target=$(readlink "$P/bin/$link")
  [ -L "$P/bin/$link" ] || { fail "P/bin/$link is not a link"; continue; }
  [[ $target == /* ]] && fail "P/bin/$link -> $target is absolute: the prefix could not move"
  [ "$(realpath "$P/bin/$link")" = "$(realpath "$program/$file")" ] ||
    fail "P/bin/$link leads to $(realpath "$P/bin/$link"), not to the program folder's $file"
done
[ -e "$P/bin/normalize" ] && fail "normalize is on P/bin (Debian has another normalize)"
for file in share/applications/$id.desktop share/icons/hicolor/scalable/apps/$id.svg \
            share/bash-completion/completions/marvok-convert \
            share/bash-completion/completions/marvok-normalize \
            share/metainfo/$id.metainfo.xml share/man/man1/marvok-convert.1 \
            share/man/man1/marvok-normalize.1 share/locale/pt_BR/LC_MESSAGES/marvok.mo; do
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
[ "$("$P/bin/marvok-normalize" --version | head -n1)" = "normalize (Marvok) $version" ] ||
  fail "P/bin/marvok-normalize --version: $("$P/bin/marvok-normalize" --version 2>&1 | head -n1)"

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
  # The message catalogue, under share/locale, is found from the program folder.
  for command in marvok-convert marvok-normalize; do
    said=$(env -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 LANGUAGE=pt_BR "$prefix/bin/$command" 2>&1 | head -n1)
    [[ $said == *" nenhum "* ]] || fail "$prefix/bin/$command under LANGUAGE=pt_BR said: $said"
  done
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
# Exec and TryExec name the installed window by its path (quoted in Exec, for the space); the
# window converts the files it is given ("Open with"): a list of paths, MP3 and WAV.
[ "$(value TryExec)" = "$P/bin/marvok" ] || fail "TryExec=$(value TryExec), not the installed window"
exec_line=$(value Exec)
exec_rest=${exec_line#\"$P/bin/marvok\"}
if [ "$exec_rest" = "$exec_line" ]; then
  fail "Exec=$exec_line does not name \"$P/bin/marvok\""
elif [ "$exec_rest" != " %F" ]; then
  fail "Exec=$exec_line: not the window with its files"
fi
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
# The pages: of this version and dated as its release (not as the build), naming the program
# as it is called on PATH, with the --help text, examples, the environment and the files.
section() { sed -n "/^\.SH \"*$2\"*\$/,/^\.SH/p" "$P/share/man/man1/$1.1" | sed '1d;$d'; }
month=$(LC_ALL=C date -u -d "$release_date" '+%B %Y')
for page in marvok-convert marvok-normalize; do
  file=$P/share/man/man1/$page.1
  grep -q "^\.TH .* \"$month\" \"Marvok $version\"" "$file" || fail "$page.1 is not of version $version, $month"
  section $page NAME | grep -q "^$page " || fail "$page.1 does not name $page"
  section $page SYNOPSIS | grep -q "^\.B $page\$" || fail "$page.1's synopsis does not call $page"
  grep -qF -- '\-\-version' "$file" || fail "$page.1 does not hold the --help text"
  for name in EXAMPLES FILES; do
    [ -n "$(section $page $name)" ] || fail "$page.1 has no $name"
  done
done
section marvok-convert ENVIRONMENT | grep -q '^\.B TMPDIR$' || fail "marvok-convert.1 does not name TMPDIR"
for key in title artist album year track genre; do
  section marvok-convert TAGS | grep -qw "$key" || fail "marvok-convert.1 does not name the tag key $key"
done
# The subcommands are those the installed program's overview lists, so a new one needs no
# change here; the four of today must be among them.
commands=$(LC_ALL=C "$P/bin/marvok-convert" --help | awk '/^Commands:$/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]/ { print $1 }')
for sub in info convert standard tags; do
  grep -qx "$sub" <<<"$commands" || fail "marvok-convert --help does not list $sub under Commands:"
done
# --help is the overview; each command's own help is a section with its options, in English
# whatever the locale of the build.
for sub in $commands; do
  section marvok-convert "${sub^^}" | grep -qF "Usage: marvok\\-convert $sub " ||
    fail "marvok-convert.1 has no ${sub^^} section with the usage of $sub"
done
for pair in INFO=json CONVERT=block-size STANDARD=jobs TAGS=delete; do
  name=${pair%=*} option=${pair#*=}
  text=$(section marvok-convert "$name" | sed 's/\\-/-/g')
  grep -qF -- "--$option" <<<"$text" || fail "marvok-convert.1's $name section does not hold --$option"
  grep -qF -- "--version" <<<"$text" && fail "marvok-convert.1's $name section lists --version"
done
grep -q 'Usage:' "$P/share/man/man1/marvok-convert.1" || fail "marvok-convert.1 is not in English"
# The synopsis of marvok-normalize.1 is written by hand: it must take what normalize's own does.
usage=$("$program/normalize" --help | sed -n '1s/^Usage: normalize //p')
synopsis=$(section marvok-normalize SYNOPSIS | sed 's/\\f[A-Z]//g; s/\\[,\/]//g; s/\\-/-/g' | grep -v '^\.')
[[ $synopsis == *"$usage"* ]] || fail "marvok-normalize.1's synopsis '$synopsis' lacks normalize's usage '$usage'"

# The entry started as a desktop starts it (gio launch), with a PATH that lacks P/bin: the
# window comes up and stays up until it is closed.
window_pid() {   # the process running the installed window, if any
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$program/marvok" ] && { echo "${p#/proc/}"; return; }
  done
}
if (cd "$work/elsewhere" && env PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen gio launch "$desktop") \
     >"$work/launch.log" 2>&1; then
  for _ in $(seq 100); do app_pid=$(window_pid); [ -n "$app_pid" ] && break; sleep 0.05; done
  if [ -z "$app_pid" ]; then
    fail "gio launch started no window: $(cat "$work/launch.log")"
  else
    sleep 0.5
    [ "$(window_pid)" = "$app_pid" ] || fail "the window started from the entry did not stay up"
    kill "$app_pid" 2>/dev/null
    for _ in $(seq 100); do [ -d "/proc/$app_pid" ] || break; sleep 0.05; done
    app_pid=
  fi
else
  fail "gio launch $desktop: $(cat "$work/launch.log")"
fi

# A staged install (DESTDIR, as packages are built): the entry names the window by the prefix
# it will have, not by the staging folder, and nothing lands outside the staging folder.
DESTDIR="$work/stage" cmake --install "$build" --prefix "$work/final" >"$work/stage.log" 2>&1 ||
  fail "cmake --install with DESTDIR: $(cat "$work/stage.log")"
staged=$work/stage$work/final/share/applications/$id.desktop
[ "$(sed -n 's/^TryExec=//p' "$staged" 2>/dev/null)" = "$work/final/bin/marvok" ] ||
  fail "the staged entry's TryExec is $(sed -n 's/^TryExec=//p' "$staged" 2>&1), not $work/final/bin/marvok"
[ -e "$work/final" ] && fail "the staged install wrote into its final prefix"

# --- bash completion, as bash's completion loader finds it, with P/bin on PATH -------------
completions=$P/share/bash-completion/completions
mkdir -p "$work/cwd/sub dir"
: >"$work/cwd/a song.wav"; : >"$work/cwd/b.mp3"; : >"$work/cwd/c.WAV"
offered() {   # offered COMMAND WORD...: what completing the last WORD offers, sorted, one a line
  local command=$1; shift
  (cd "$work/cwd" && PATH="$P/bin:$PATH" bash -c '
    source "$1/$2"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))
    "$(complete -p "$1" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")"
    printf "%s\n" "${COMPREPLY[@]}"' - "$completions" "$command" "$@" 2>&1 | sort)
}
lines() { printf '%s\n' "$@" | sort; }
expect_offered() {   # expect_offered "WANT..." COMMAND WORD...
  local want=$1; shift
  local got; got=$(offered "$@")
  [ "$got" = "$(eval "lines $want")" ] || fail "completing '$*' offered [$(echo $got)], not [$want]"
}
expect_offered "$(echo $commands) --help --version" marvok-convert ""
expect_offered "--bits" marvok-convert convert --bi
expect_offered "8 16 24 32" marvok-convert convert -q -b ""
expect_offered "ima-adpcm" marvok-convert convert --format i
expect_offered "builtin soxr" marvok-convert standard --resampler ""
expect_offered "'sub dir'" marvok-convert standard -o ""
expect_offered "'a song.wav'" marvok-convert info a
expect_offered "--set" marvok-convert tags --se
expect_offered "--max-peak" marvok-normalize --max
expect_offered "'a song.wav' c.WAV 'sub dir'" marvok-normalize ""
# Every long option a subcommand's help names is offered for it.
for sub in $commands; do
  for option in $("$P/bin/marvok-convert" $sub --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    offered marvok-convert $sub "$option" | grep -qx -- "$option" ||
      fail "completion does not offer $option for marvok-convert $sub"
  done
done

[ $failures -eq 0 ] && echo "install tree: every check passed"
exit $(( failures > 0 ))
