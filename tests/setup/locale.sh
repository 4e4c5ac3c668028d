#!/usr/bin/env bash
# The comparisons that hand peers text (id3v2 and lame read their arguments in the locale's
# character set) pass whatever locale the login has: none at all (`su - user` sets no LANG),
# C, and a Portuguese one (where it is not generated, the C fallback of a minimal system).
# Each test sets the locale its peers need; nothing may come from the caller's.
#   locale.sh BIN_DIR
set -uo pipefail
bin=$1
failures=0
# Every locale variable the caller has, so that each run starts from none.
unset_all=()
for name in LANG LANGUAGE $(compgen -e | grep '^LC_'); do unset_all+=(-u "$name"); done

for setting in "" LANG=C LANG=pt_BR.UTF-8; do
  for program in marvok_interop_tags marvok_interop_tools; do
    out=$(env "${unset_all[@]}" $setting "$bin/$program" --gtest_brief=1 2>&1)
    status=$?
    if [ $status -ne 0 ]; then
      echo "FAIL: $program with ${setting:-no locale variable} (status $status):"; echo "$out"
      failures=$((failures + 1))
    elif grep -q '^\[  SKIPPED \]' <<<"$out"; then
      echo "FAIL: $program with ${setting:-no locale variable} skipped tests (scripts/install-deps test):"
      echo "$out"
      failures=$((failures + 1))
    fi
  done
done

[ $failures -eq 0 ] && echo "locale: the peer comparisons pass with no locale, C and pt_BR.UTF-8"
exit $(( failures > 0 ))
