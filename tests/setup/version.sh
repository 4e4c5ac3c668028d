#!/usr/bin/env bash
# Both command-line programs print the project's version GNU style: "PROGRAM (Marvok) X.Y.Z"
# first (help2man reads it), then the copyright and licence, on standard output, status 0.
# CHANGELOG.md's newest entry is the same version, dated as the AppStream release.
#   version.sh BIN_DIR VERSION RELEASE_DATE SOURCE_DIR
set -uo pipefail
bin=$1 version=$2 date=$3 source=$4
failed=0
for program in marvok-convert normalize; do
  out=$("$bin/$program" --version 2>&1)
  status=$?
  first=$(head -n1 <<<"$out")
  if [ "$status" -ne 0 ] || [ "$first" != "$program (Marvok) $version" ] ||
     ! grep -q '^Copyright (C) [0-9]\{4\} ' <<<"$out" || ! grep -q '^License MIT' <<<"$out"; then
    echo "FAIL: $program --version (status $status) printed:"; echo "$out"
    failed=1
  fi
done
newest=$(grep -m1 '^## ' "$source/CHANGELOG.md")
if [ "$newest" != "## $version - $date" ]; then
  echo "FAIL: CHANGELOG.md's newest entry is '$newest', not '## $version - $date'"
  failed=1
fi
exit $failed
