# The two set-up commands of the README: `make run` and `make test`. Both install what is
# missing first.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
TSAN_DIR := build/tsan
FUZZ_DIR := build/fuzz

.PHONY: deps release run test bench fuzz format clean

deps:
	@bash scripts/install-deps.sh

# The programs only: the release folder also holds the end-to-end tests `make test` runs
# against them.
release: deps
	@bash scripts/configure.sh release $(RELEASE_DIR)
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target lumaren_programs

run: release
	@bash scripts/run.sh $(RELEASE_DIR)

# Every test under AddressSanitizer and UBSan (build/test), the threaded modules' tests under
# ThreadSanitizer (build/tsan), and the end-to-end tests against the release build `make run`
# starts (build/release). Every pass runs even when an earlier one fails.
test: deps
	@bash scripts/test.sh $(JOBS) $(TEST_DIR) $(TSAN_DIR) $(RELEASE_DIR)

bench: deps
	@bash scripts/configure.sh release $(RELEASE_DIR)
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target lumaren_programs lumaren_benchmarks
	@bash scripts/bench.sh $(RELEASE_DIR)

# libFuzzer targets, with clang: `make fuzz` builds them under build/fuzz.
fuzz:
	@bash scripts/install-deps.sh
	@CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMAREN_FUZZ=ON \
		-DLUMAREN_SANITIZE=address -DLUMAREN_TESTS=OFF -DLUMAREN_BENCHMARKS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)

# Lays out every C++ file as .clang-format says; `make test` fails on a file it would change.
format: deps
	@bash scripts/check-format.sh --fix

clean:
	@rm -rf build
