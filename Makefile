# make run   - install what is missing, build, start the window
# make test  - install what is missing, build, run every test headless
#              (then the whole suite again under ASan+UBSan, then each fuzz target briefly)
# make test-fast  - the normal suite only
# make fuzz       - build the fuzz targets (clang) and run each for FUZZ_SECONDS
# make screenshot - build, then make the screenshot
# make package    - a .deb in build-package/
# make bench      - the benchmarks, in release mode
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# How long each fuzz target runs inside make test.
TEST_FUZZ_SECONDS ?= 30
FUZZ_TARGETS = fuzz_readnumber fuzz_settings fuzz_hexreader fuzz_hexdump fuzz_escapereader \
               fuzz_utf8decoder fuzz_replyrules fuzz_characters fuzz_tlshello \
               fuzz_pcapngwriter
# Rebuilds in several checkouts share compiled objects when ccache is there.
CCACHE = $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# Any sanitizer report ends the process with a failure, so ctest sees it.
SAN_SUPP = $(CURDIR)/tests/sanitizers
SAN_ENV = ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1 \
          LSAN_OPTIONS=suppressions=$(SAN_SUPP)/lsan.supp:print_suppressions=0 \
          UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: all deps configure build run test test-fast test-asan configure-asan build-asan \
        build-fuzz fuzz screenshot package bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CCACHE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/peerlane

# In order: the short fuzz runs, the normal suite, the sanitized suite. Every stage runs
# even when an earlier one failed, so one CI run shows all that is wrong; any failure fails.
test:
	@status=0; \
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS) || status=1; \
	$(MAKE) --no-print-directory test-fast || status=1; \
	$(MAKE) --no-print-directory test-asan || status=1; \
	exit $$status

# Tests run where only loopback exists, so nothing they do can leave this machine.
ISOLATED = bash $(CURDIR)/scripts/isolated-net.sh

test-fast: build
	cd $(BUILD) && $(ISOLATED) env QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Debug: the sanitized build compiles much faster than an optimised one, and the suite is small.
configure-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPEERLANE_SANITIZE=ON $(CCACHE) >/dev/null

build-asan: configure-asan
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && $(SAN_ENV) $(ISOLATED) env QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

build-fuzz: deps
	@cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

# New inputs go to the build directory; the committed seeds under fuzz/corpus are only read.
# A finding is written to $(FUZZ_BUILD)/crash-* (or leak-*, timeout-*) and fails the run.
fuzz: build-fuzz
	@set -e; for t in $(FUZZ_TARGETS); do \
	    mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	    echo "== $$t for $(FUZZ_SECONDS) s"; \
	    $(SAN_ENV) ./$(FUZZ_BUILD)/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	        -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/$$t- \
	        $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t 2>$(FUZZ_BUILD)/$$t.log \
	        || { tail -n 60 $(FUZZ_BUILD)/$$t.log; exit 1; }; \
	    grep -E '^(Done|stat::number_of_executed_units)' $(FUZZ_BUILD)/$$t.log || true; \
	done

screenshot: build
	BUILD_DIR=$(CURDIR)/$(BUILD) bash scripts/screenshot.sh

package: deps
	@bash scripts/package.sh

bench: deps
	@bash scripts/bench.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
