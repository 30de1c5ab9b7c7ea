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

release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMAREN_TESTS=OFF \
		-DLUMAREN_BENCHMARKS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

run: release
	@bash scripts/run.sh $(RELEASE_DIR)

# Every test under AddressSanitizer and UBSan (build/test), then the threaded modules' tests under
# ThreadSanitizer (build/tsan). Both passes run even when the first fails.
test: deps
	@bash scripts/test.sh $(JOBS) $(TEST_DIR) $(TSAN_DIR)

bench: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMAREN_TESTS=OFF \
		-DLUMAREN_BENCHMARKS=ON >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)
	@bash scripts/bench.sh $(RELEASE_DIR)

# libFuzzer targets, with clang: `make fuzz` builds them under build/fuzz.
fuzz:
	@bash scripts/install-deps.sh
	@CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMAREN_FUZZ=ON \
		-DLUMAREN_SANITIZE=address -DLUMAREN_TESTS=OFF -DLUMAREN_BENCHMARKS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	@rm -rf build
