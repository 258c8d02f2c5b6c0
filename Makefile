# The two commands a user needs: `make run` and `make test`. Both install what is missing.
BUILD      ?= build
ASAN_BUILD ?= build-asan
WIN_BUILD  ?= build-windows
FUZZ_BUILD ?= build-fuzz
FUZZ_RUNS  ?= 100000
FUZZ_TARGETS = wav_reader request_front
JOBS       ?= $(shell nproc)

.PHONY: all deps build run test test-unit test-asan fuzz bench bench-long windows windows-smoke format clean

all: build

deps:
	bash scripts/install-deps.sh build

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/qv7-render-engine

test:
	bash scripts/install-deps.sh build test browser
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQV7_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-asan
	$(MAKE) fuzz
	$(MAKE) windows

# The tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV7_SANITIZE=ON -DQV7_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -L unit
	# The end-to-end tests on the sanitized program, with leak checking at its exit (the
	# browser suite only repeats what the release run covered).
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(ASAN_BUILD) --output-on-failure -L e2e \
	  -E status_page_browser

# The Windows program, cross-built with MinGW-w64 and checked with Debian's tools.
windows:
	bash scripts/install-deps.sh windows
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DQV7_TESTS=OFF -DQV7_BENCH=OFF
	cmake --build $(WIN_BUILD) -j $(JOBS) --target qv7-render-engine
	bash scripts/check-windows-exe.sh $(WIN_BUILD)

# Each fuzz target for a fixed number of runs from its committed seeds (new finds go to the
# build directory, never into fuzz/corpus). For a long run: make fuzz FUZZ_RUNS=-1 and stop it.
fuzz:
	bash scripts/install-deps.sh fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQV7_FUZZ=ON -DQV7_TESTS=OFF -DQV7_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@set -e; for t in $(FUZZ_TARGETS); do \
	  echo "== fuzz $$t"; mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/crashes; \
	  $(FUZZ_BUILD)/fuzz/$${t}_fuzz -runs=$(FUZZ_RUNS) -dict=fuzz/$$t.dict \
	    -artifact_prefix=$(FUZZ_BUILD)/crashes/$$t- $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t; \
	done

# The Windows program run under Wine without a display, checked from the Linux side, and
# its output compared with the native program's. Not part of `make test`: Wine is a large
# install and its first start takes half a minute.
windows-smoke: windows
	bash scripts/install-deps.sh wine
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target qv7-render-engine
	bash scripts/windows-smoke.sh $(WIN_BUILD) $(BUILD)

bench:
	bash scripts/install-deps.sh build bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQV7_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/*_bench; do echo "== $$b"; $$b; done

# The whole program on 60 minutes of mix, club preset, next to loudnorm: cost and memory
# should grow in step with the length.
bench-long:
	bash scripts/install-deps.sh build bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQV7_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS) --target master_vs_loudnorm_bench
	$(BUILD)/master_vs_loudnorm_bench --minutes 60 --rounds 1 --presets club

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD) $(FUZZ_BUILD)
