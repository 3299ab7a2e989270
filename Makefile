# The front door. `make run` starts Tamsolix; `make test` runs every test.
# Both install what is missing first (Debian packages, npm packages): `make run`
# only what building and running the program need, `make test` the rest too.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)

.PHONY: run test setup setup-run configure build build-asan bench fuzz clean

# Only the program and what it needs: the test programs and benchmarks are
# built by `make test` and `make bench`. A build folder made here leaves the
# tests out of its configuration; one that `make test` made keeps them.
run: setup-run
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DTAMSOLIX_TESTS=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target tamsolix
	./$(BUILD)/tamsolix

# The fuzz targets run first over a short fixed number of inputs, so that the
# test runs' summaries close the output.
test: build build-asan
	scripts/run-fuzz.sh $(FUZZ_BUILD) --runs 20000
	scripts/run-tests.sh $(BUILD) $(ASAN_BUILD)

# Each libFuzzer target (fuzz/*_fuzz.cpp) for five minutes.
fuzz: setup
	scripts/run-fuzz.sh $(FUZZ_BUILD) --time 300

setup-run:
	scripts/setup.sh --run-only

setup:
	scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSOLIX_TESTS=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMSOLIX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

bench: build
	scripts/run-benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
