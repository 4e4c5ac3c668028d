#!/usr/bin/env bash
# The message catalogues: each po/LANG.po compiles (msgfmt --check) with every text
# translated and none fuzzy; it holds exactly the texts the sources mark, as po/marvok.pot
# does; a translation keeps its text's {N} placeholders; and the compiled catalogue, put in
# the locale/ folder beside a copy of a program, makes it speak that language under LANGUAGE.
#   messages.sh SOURCE_DIR BIN_DIR XGETTEXT_OPTION... -- SOURCE...
set -uo pipefail
source=$1 bin=$2
shift 2
options=()
while [ "$1" != -- ]; do options+=("$1"); shift; done
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in msgfmt msgcmp xgettext python3; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps run)"; exit 1; }
done

(cd "$source" && xgettext "${options[@]}" --output="$work/current.pot" "$@") || { echo "FAIL: xgettext"; exit 1; }
for way in "po/marvok.pot current.pot" "current.pot po/marvok.pot"; do
  set -- $way
  a=$source/$1; [ "$1" = current.pot ] && a=$work/$1
  b=$source/$2; [ "$2" = current.pot ] && b=$work/$2
  msgcmp --use-untranslated "$a" "$b" >"$work/log" 2>&1 ||
    fail "po/marvok.pot is not the sources' texts (cmake --build build --target marvok_pot): $(head -5 "$work/log")"
done

found=0
for po in "$source"/po/*.po; do
  found=1
  language=$(basename "$po" .po)
  mo=$work/prog/locale/$language/LC_MESSAGES/marvok.mo
  mkdir -p "$(dirname "$mo")"
  if ! LC_ALL=C msgfmt --check --statistics --output-file="$mo" "$po" 2>"$work/stats"; then
    fail "$language.po does not compile: $(cat "$work/stats")"; continue
  fi
  grep -qE 'fuzzy|untranslated' "$work/stats" && fail "$language.po: $(cat "$work/stats")"
  # Every text of the sources translated there, and nothing more.
  msgcmp "$po" "$work/current.pot" >"$work/log" 2>&1 || fail "$language.po lacks texts: $(head -5 "$work/log")"
  msgcmp --use-untranslated "$work/current.pot" "$po" >"$work/log" 2>&1 ||
    fail "$language.po holds texts the sources no longer have: $(head -5 "$work/log")"
  python3 - "$mo" <<'PY' || fail "$language.po changes placeholders"
import gettext, re, sys
catalogue = gettext.GNUTranslations(open(sys.argv[1], "rb"))._catalog
placeholders = lambda text: sorted(re.findall(r"\{\d+\}", text))
bad = [key for key, text in catalogue.items()
       if (key[0] if isinstance(key, tuple) else key) and
          placeholders(key[0] if isinstance(key, tuple) else key) != placeholders(text)]
for key in bad: print("  placeholders differ:", key)
sys.exit(1 if bad else 0)
PY
done
[ $found -eq 1 ] || fail "no po/*.po"

# The catalogue just compiled, beside a copy of normalize: Portuguese under LANGUAGE=pt_BR with
# a locale (C.UTF-8, which every glibc has), English with none.
cp "$bin/normalize" "$work/prog/"
said() { env -u LC_ALL -u LC_MESSAGES -u LANG -u LANGUAGE "$@" "$work/prog/normalize" 2>&1 | head -n1; }
[ "$(said LANG=C.UTF-8 LANGUAGE=pt_BR)" = "normalize: nenhum arquivo informado" ] ||
  fail "under LANGUAGE=pt_BR normalize said: $(said LANG=C.UTF-8 LANGUAGE=pt_BR)"
[ "$(said LANGUAGE=pt_BR)" = "normalize: no file given" ] ||
  fail "with no locale normalize said: $(said LANGUAGE=pt_BR)"

[ $failures -eq 0 ] && echo "messages: every catalogue is complete, current and found"
exit $(( failures > 0 ))
