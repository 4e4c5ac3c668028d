# The two commands of the README: `make run` and `make test`. Both install what is missing.
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=
# A filter that selects nothing fails instead of passing quietly; the run ends with the summary.
CTEST = ctest --output-on-failure --no-tests=error --no-label-summary -j $(JOBS)
.PHONY: deps configure build run test test-asan test-tsan bench screenshot clean

deps:
	@scripts/install-deps

build/build.ninja: | deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: deps build/build.ninja

build: configure
	cmake --build build -j $(JOBS)

run: build
	@scripts/run build/bin

test: build
	cd build && $(CTEST) --timeout 300

# AddressSanitizer and UndefinedBehaviorSanitizer over the whole suite.
test-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARVOK_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
	  $(CTEST) --timeout 600

# ThreadSanitizer over everything but the window: the pipeline, the writers' and decoders'
# workers, the programs and their comparisons with peers. Qt itself is not instrumented, so
# the window and the tests of the Qt adapter stay out.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARVOK_SANITIZE=thread -DMARVOK_WITH_APP=OFF
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(CTEST) --timeout 600 -E '^QtUiCalls\.'

bench: build
	@for b in build/bin/bench_*; do echo "== $$b"; $$b || exit 1; done

screenshot: build
	@scripts/screenshot build/bin build/marvok-window.png

clean:
	rm -rf build build-asan build-tsan
