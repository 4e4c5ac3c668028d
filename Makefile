# The two commands of the README: `make run` and `make test`. Both install what is missing:
# `make run` (and plain `make`, which only builds) what building and running need, the test
# targets what the tests and benchmarks add.
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=
# A filter that selects nothing fails instead of passing quietly; the run ends with the summary.
CTEST = ctest --output-on-failure --no-tests=error --no-label-summary -j $(JOBS)
# The program folder `make run` installs into and starts from; no clean removes it.
PORTABLE ?= marvok
.DEFAULT_GOAL := build
.PHONY: deps configure build run test test-asan test-tsan test-clang fuzz bench screenshot clean

# Which package list `deps` installs; the targets that run tests or peers ask for more (a
# target's setting holds for what it depends on). The run list leaves GoogleTest out on
# purpose, so there the tests are left out quietly; where the test list was installed, a
# missing GoogleTest stops the configure.
DEPS = run
MISSING_GTEST = STATUS
test test-asan test-tsan test-clang fuzz bench screenshot: DEPS = test
test test-asan test-tsan test-clang fuzz bench screenshot: MISSING_GTEST = FATAL_ERROR

deps:
	@scripts/install-deps $(DEPS)

# Configures every time (well under a second when nothing changed), so a package installed
# since the last run is found.
configure: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=WARNING \
	  -DMARVOK_MISSING_GTEST=$(MISSING_GTEST) $(CMAKE_FLAGS)

build: configure
	cmake --build build -j $(JOBS)

# Only the programs; then installed into $(PORTABLE)/ and started there.
run: configure
	cmake --build build -j $(JOBS) --target marvok_program
	@scripts/run build $(PORTABLE)

test: build
	cd build && $(CTEST) --timeout 300

# AddressSanitizer and UndefinedBehaviorSanitizer over the whole suite. The suppressions' path
# is quoted twice: for the shell, and for the sanitizers, which split their options at spaces.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions='$(CURDIR)/scripts/lsan.supp'"
test-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARVOK_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	cd build-asan && $(SANITIZER_ENV) $(CTEST) --timeout 600

# ThreadSanitizer over everything but the window: the pipeline, the writers' and decoders'
# workers, the programs and their comparisons with peers. Qt itself is not instrumented, so
# the window and the tests of the Qt adapter stay out.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARVOK_SANITIZE=thread -DMARVOK_WITH_APP=OFF
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(CTEST) --timeout 600 -E '^QtUiCalls\.'

# The whole suite built with clang, under AddressSanitizer and UndefinedBehaviorSanitizer and
# with libFuzzer's coverage hooks: the code must not depend on one compiler, and the fuzz
# targets come out of the same build (`make fuzz` reuses it).
CLANG_CONFIGURE = CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARVOK_FUZZ=ON
test-clang: deps
	$(CLANG_CONFIGURE)
	cmake --build build-clang -j $(JOBS)
	cd build-clang && $(SANITIZER_ENV) $(CTEST) --timeout 600

# Every fuzz target for FUZZ_TIME seconds (libFuzzer under ASan+UBSan). The corpora grow in
# build-clang/fuzz-corpus from run to run; a finding fails the run and is kept in
# build-clang/fuzz-findings.
FUZZ_TIME ?= 60
FUZZ_TARGETS = fuzz_wave_read fuzz_adpcm_blocks fuzz_wave_append fuzz_normalize fuzz_media fuzz_id3
fuzz: deps
	$(CLANG_CONFIGURE)
	cmake --build build-clang -j $(JOBS) --target $(FUZZ_TARGETS)
	scripts/fuzz build-clang $(FUZZ_TIME)

bench: build
	@for b in build/bin/bench_*; do echo "== $$b"; $$b || exit 1; done

screenshot: build
	@scripts/screenshot build/bin build/marvok-window.png

clean:
	rm -rf build build-asan build-tsan build-clang
