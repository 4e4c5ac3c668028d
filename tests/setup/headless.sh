#!/usr/bin/env bash
# A copy of the checkout in a folder whose path has a space and an accent, as people's folders
# do ("Área de trabalho"), and two builds there:
#   - the Makefile's own configure, with GoogleTest hidden as on the run set-up: it works from
#     that path and prints no warning;
#   - the headless build, configured without the window and the tests on a machine that has
#     neither Qt nor GoogleTest (both hidden from CMake): what `make run` builds there (the
#     programs and their man pages) builds, installs into a prefix with a space and runs.
#   headless.sh SOURCE_DIR WORK_DIR JOBS C_COMPILER CXX_COMPILER   (those of the main build)
# WORK_DIR is kept between runs and the copy refreshed where files changed, so that ninja and
# ccache find the same paths again; the build caches are made anew each time.
set -uo pipefail
source=$1 work=$2 jobs=$3 cc=$4 cxx=$5
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- the copy ---------------------------------------------------------------------------
desk="$work/Área de trabalho"
copy="$desk/marvok"
mkdir -p "$copy"
# Whatever else is in WORK_DIR (an older layout) goes.
find "$work" -mindepth 1 -maxdepth 1 ! -name "Área de trabalho" -exec rm -rf {} +
find "$desk" -mindepth 1 -maxdepth 1 ! -name marvok -exec rm -rf {} +
# The files git knows and those it would add (the work in progress included), as a clone
# with the changes would have them; outside a git checkout, everything but build output.
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source" ls-files -z --cached --others --exclude-standard >"$work/files"
else
  (cd "$source" && find . \( -path './build*' -o -path ./marvok -o -path ./.git \) -prune -o -type f -print0) >"$work/files"
fi
# Only a file whose bytes changed is copied (and so gets a new time): ninja then rebuilds what
# changed and nothing else, whatever times the checkout's files have.
while IFS= read -r -d '' file; do
  [ -f "$source/$file" ] || continue   # deleted, not yet committed
  file=${file#./}
  cmp -s "$source/$file" "$copy/$file" && continue
  mkdir -p "$(dirname "$copy/$file")"
  cp "$source/$file" "$copy/$file"
done <"$work/files"
# Files gone from the checkout go from the copy too (the build folders stay).
(cd "$copy" && find . \( -path ./build -o -path ./build-headless \) -prune -o -type f -print0) |
  while IFS= read -r -d '' file; do
    file=${file#./}
    grep -qzxF -- "$file" "$work/files" || grep -qzxF -- "./$file" "$work/files" || rm -f "$copy/$file"
  done
[ -f "$copy/CMakeLists.txt" ] && [ -f "$copy/Makefile" ] || { echo "FAIL: the checkout was not copied"; exit 1; }

# --- the Makefile's configure, on the run set-up ------------------------------------------
# `-o deps`: the packages are not this test's business, only the configure line.
rm -f "$copy/build/CMakeCache.txt"
if ! make -C "$copy" -o deps configure \
     CMAKE_FLAGS="-DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON" \
     >"$work/make-configure.log" 2>&1; then
  cat "$work/make-configure.log"; fail "make configure does not work from '$copy'"
elif grep -qi 'warning' "$work/make-configure.log"; then
  cat "$work/make-configure.log"; fail "make configure on the run set-up warns"
fi

# --- the headless build ------------------------------------------------------------------
build="$copy/build-headless"
mkdir -p "$build"
rm -f "$build/CMakeCache.txt"
rm -rf "$build/CMakeFiles"
if ! cmake -S "$copy" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
     -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
     -DMARVOK_WITH_APP=OFF -DBUILD_TESTING=OFF \
     -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
     -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"; echo "FAIL: the headless build does not configure"; exit 1
fi
if ! cmake --build "$build" -j "$jobs" --target marvok_program >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"; echo "FAIL: the headless build does not build"; exit 1
fi
for program in marvok-convert normalize; do
  "$build/bin/$program" --version >/dev/null || fail "$program does not run"
done
[ -f "$build/bin/marvok_media.so" ] || fail "no media module"
# Nothing of Qt was linked in.
for program in marvok-convert normalize marvok_media.so; do
  ldd "$build/bin/$program" | grep -q 'libQt6' && fail "$program links Qt"
done

# --- its install, into a prefix with a space ----------------------------------------------
prefix="$desk/pré fixo"
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"; fail "cmake --install"
else
  for page in marvok-convert marvok-normalize; do
    grep -qF -- '\-\-version' "$prefix/share/man/man1/$page.1" 2>/dev/null ||
      fail "$page.1 is missing or lacks the --help text"
  done
  "$prefix/bin/marvok-convert" --version >/dev/null || fail "the installed marvok-convert does not run"
fi
rm -rf "$prefix"

[ $failures -eq 0 ] &&
  echo "headless build in '$copy': configured, built with its man pages, installed and run without Qt or GoogleTest"
exit $(( failures > 0 ))
