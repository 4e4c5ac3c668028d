#!/usr/bin/env bash
# The headless build: configured without the window and the tests on a machine that has
# neither Qt nor GoogleTest (both hidden from CMake), it still builds marvok-convert,
# normalize and the media module, and they run.
#   headless.sh SOURCE_DIR BUILD_DIR JOBS C_COMPILER CXX_COMPILER   (those of the main build)
# BUILD_DIR is kept between runs so that ccache finds the same paths again; its cache is
# made anew each time.
set -uo pipefail
source=$1 build=$2 jobs=$3 cc=$4 cxx=$5
mkdir -p "$build"
rm -f "$build/CMakeCache.txt"
rm -rf "$build/CMakeFiles"
if ! cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
     -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
     -DMARVOK_WITH_APP=OFF -DBUILD_TESTING=OFF \
     -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
     -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"; echo "FAIL: the headless build does not configure"; exit 1
fi
if ! cmake --build "$build" -j "$jobs" --target marvok-convert normalize marvok_media >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log"; echo "FAIL: the headless build does not build"; exit 1
fi
failed=0
for program in marvok-convert normalize; do
  "$build/bin/$program" --version >/dev/null || { echo "FAIL: $program does not run"; failed=1; }
done
[ -f "$build/bin/marvok_media.so" ] || { echo "FAIL: no media module"; failed=1; }
# Nothing of Qt was linked in.
for program in marvok-convert normalize marvok_media.so; do
  ldd "$build/bin/$program" | grep -q 'libQt6' && { echo "FAIL: $program links Qt"; failed=1; }
done
[ $failed -eq 0 ] && echo "headless build: marvok-convert, normalize and marvok_media.so built without Qt or GoogleTest"
exit $failed
