# make test   installs what is missing, builds (i386) and runs the suite, then again under ASan/UBSan
# make demo   installs, builds and runs the main example
# make bench  builds and runs the benchmarks
# make fuzz   builds the driver's dispatch fuzz target with clang and runs it for FUZZ_SECONDS
JOBS      ?= $(shell nproc)
BUILD     ?= build
SANBUILD  ?= build-asan
FUZZBUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
CMAKEARGS := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386.cmake
CTESTARGS ?= --output-on-failure -j $(JOBS)

.PHONY: setup build test test-plain test-sanitize fuzz demo bench clean

setup:
	@./scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) $(CMAKEARGS)
	cmake --build $(BUILD) -j $(JOBS)

# The large tests (files past 4 GiB) run too; they skip, saying why, on a disk without the room.
test-plain: build
	cd $(BUILD) && ctest $(CTESTARGS)

test-sanitize: setup
	cmake -S . -B $(SANBUILD) $(CMAKEARGS) -DLUMO_SANITIZE=ON
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest $(CTESTARGS) -LE 'large|external'

fuzz: setup
	cmake -S . -B $(FUZZBUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-clang.cmake -DLUMO_FUZZ=ON
	cmake --build $(FUZZBUILD) -j $(JOBS) --target lumomjpg_dispatch_fuzz
	./scripts/fuzz.sh $(FUZZBUILD) $(FUZZ_SECONDS)

test: test-plain test-sanitize fuzz

demo: build
	./scripts/demo.sh $(BUILD)

bench: build
	./scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANBUILD) $(FUZZBUILD)
