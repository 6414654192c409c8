# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all configure run test test-sanitize test-tsan lint bench cross test-cross package test-package clean

all: $(BUILD)/tally

configure: $(BUILD)/CMakeCache.txt

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)"

$(BUILD)/tally: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds the tool and its library only, then counts the sample texts. BUILD may be a
# relative or an absolute path.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target tally
	cd examples && $(abspath $(BUILD))/tally '#?.txt'

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
SANITIZE_BUILD ?= build-sanitize
test-sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -G "$(GENERATOR)" -DTALLY_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/leaks.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# The tests that run the tool on several threads, with the tool built under
# ThreadSanitizer (clang 14) in build-tsan/: a data race or a lock misused is a report on
# the tool's standard error, exit code 66 and a failed test. The sanitizer's wait at
# the exit for threads still running is off: a break ends the run within half a second.
TSAN_BUILD ?= build-tsan
TSAN_TARGETS = tally threads_e2e_test e2e_test fault_e2e_test live_e2e_test
TSAN_TESTS = ^(ThreadsE2eTest|DriverE2eTest|FaultE2eTest|LiveE2eTest)\.
test-tsan:
	cmake -S . -B $(TSAN_BUILD) -G "$(GENERATOR)" -DTALLY_TSAN=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	TSAN_OPTIONS=halt_on_error=1:exitcode=66:atexit_sleep_ms=0 \
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Formatting, clang-tidy, clang's thread-safety analysis (-Wthread-safety: the state that
# the workers share names its lock) and cppcheck over the sources; all must be clean. clang-tidy
# counts the warnings it found in system headers and left out, in "N warnings generated."
# lines that are no findings: they are filtered out, the findings and the exit code kept
# (pipefail, so bash runs this recipe).
SOURCES = $(shell git ls-files '*.cpp' '*.h')
lint: SHELL := bash
lint: .SHELLFLAGS := -o pipefail -c
lint: configure
	clang-format --dry-run --Werror $(SOURCES)
	clang-tidy -p $(BUILD) --quiet $(filter src/%.cpp,$(SOURCES)) 2>&1 | \
	  { grep -v -E '^[0-9]+ warnings? generated\.$$' || true; }
	clang++-14 -std=c++20 -fsyntax-only -Wthread-safety -Werror -D_FILE_OFFSET_BITS=64 \
	  $(addprefix -I,$(wildcard src/* $(BUILD)/generated/*)) \
	  $(filter src/driver/%.cpp src/host/%.cpp,$(SOURCES))
	cppcheck --quiet --error-exitcode=1 --enable=warning,performance,portability \
	  --inline-suppr --std=c++20 --language=c++ $(addprefix -I,$(wildcard src/* $(BUILD)/generated/*)) src

# Release build with the benchmarks, then the measurements of bench/run.sh: the
# counting core's micro-benchmarks and tally side by side with its peers. Inputs go to
# TALLY_BENCH_DATA (default build-bench/data), outside version control.
BENCH_BUILD ?= build-bench
bench:
	cmake -S . -B $(BENCH_BUILD) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DTALLY_BENCH=ON -DTALLY_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run.sh $(BENCH_BUILD)

# Other processors: 32-bit big-endian PowerPC and aarch64, cross-built with Debian's
# cross compilers into build-ARCH/ (cross/build.sh), and the whole suite run under
# qemu-user (cross/test.sh). Missing Debian packages are installed when run as root.
CROSS_ARCHS := powerpc aarch64
ARCH ?= $(CROSS_ARCHS)
cross:
	@for arch in $(ARCH); do bash cross/build.sh $$arch || exit 1; done

test-cross:
	bash cross/test.sh $(CROSS_ARCHS)

# Debian packages with CPack (packaging/build.sh): build-package/tally_VERSION-1_ARCH.deb
# for this machine, or with ARCH=powerpc or aarch64 in build-package-ARCH/, each beside a
# .tar.gz of the same tree. Only an ARCH given names a cross package.
PACKAGE_ARCH = $(if $(filter command line environment,$(origin ARCH)),$(ARCH))
package:
	@set -e; $(if $(PACKAGE_ARCH),for arch in $(PACKAGE_ARCH); do bash packaging/build.sh $$arch; done,bash packaging/build.sh)

# The three packages built, unpacked, run, rendered, linted and installed into a
# throwaway root (tests/package/package_test.sh), and this machine's built twice on two
# host names from two copies of the tree, to the same bytes
# (tests/package/reproducible_test.sh).
test-package:
	bash tests/package/package_test.sh
	bash tests/package/reproducible_test.sh

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(addprefix build-,$(CROSS_ARCHS)) \
	  build-package $(addprefix build-package-,$(CROSS_ARCHS))
