# make test   installs what is missing, builds (i386) and runs the suite, then again under ASan/UBSan
# make demo   installs, builds and runs the main example
# make bench  builds and runs the benchmarks
JOBS      ?= $(shell nproc)
BUILD     ?= build
SANBUILD  ?= build-asan
CMAKEARGS := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386.cmake
CTESTARGS ?= --output-on-failure -j $(JOBS)

.PHONY: setup build test test-plain test-sanitize demo bench clean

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

test: test-plain test-sanitize

demo: build
	./scripts/demo.sh $(BUILD)

bench: build
	./scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANBUILD)
