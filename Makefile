# The two set-up commands of the README: `make run` and `make test`. Both install what is
# missing first.
JOBS ?= $(shell nproc)
# ccache keys on paths relative to the source root, so a fresh clone elsewhere (CI) hits the
# cache a build in the work tree filled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
RELEASE_DIR := build/release
TEST_DIR := build/test
FUZZ_DIR := build/fuzz

.PHONY: deps release run test bench fuzz format clean

deps:
	@bash scripts/install-deps.sh

release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMAREN_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

run: release
	@bash scripts/run.sh $(RELEASE_DIR)

test: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMAREN_SANITIZE=ON \
		-DLUMAREN_TESTS=ON -DLUMAREN_BENCHMARKS=ON >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

bench: release
	@cmake -S . -B $(RELEASE_DIR) -DLUMAREN_BENCHMARKS=ON >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)
	@bash scripts/bench.sh $(RELEASE_DIR)

# libFuzzer targets, with clang: `make fuzz` builds them under build/fuzz.
fuzz: deps
	@CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMAREN_FUZZ=ON \
		-DLUMAREN_SANITIZE=ON -DLUMAREN_TESTS=OFF -DLUMAREN_BENCHMARKS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	@rm -rf build
