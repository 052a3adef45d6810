# Front door: `make run` and `make test` install what is missing, configure,
# build and then run the demo or the whole test suite.
BUILD ?= build
JOBS  ?= $(shell nproc)
MAKEFLAGS += --no-print-directory

.PHONY: all build run test clean

all: build

$(BUILD)/CMakeCache.txt:
	scripts/deps.sh build
	cmake -S . -B $(BUILD)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run:
	scripts/deps.sh build
	$(MAKE) build
	$(BUILD)/tumble

test:
	scripts/deps.sh build test
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
