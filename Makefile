# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all configure run test bench clean

all: $(BUILD)/tally

configure: $(BUILD)/CMakeCache.txt

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)"

$(BUILD)/tally: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds the tool, then counts the sample texts.
run: all
	cd examples && ../$(BUILD)/tally *.txt

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Release build with the benchmarks, then the measurements of bench/run.sh: the
# counting core's micro-benchmarks and tally side by side with its peers. Inputs go to
# TALLY_BENCH_DATA (default /work/bench-data), outside the repository.
BENCH_BUILD ?= build-bench
bench:
	cmake -S . -B $(BENCH_BUILD) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DTALLY_BENCH=ON -DTALLY_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD)
