# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all configure run test clean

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

clean:
	rm -rf $(BUILD)
