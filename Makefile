# The two commands a user needs: `make run` and `make test`. Both install what is missing.
BUILD      ?= build
ASAN_BUILD ?= build-asan
WIN_BUILD  ?= build-windows
FUZZ_BUILD ?= build-fuzz
FUZZ_RUNS  ?= 100000
FUZZ_TARGETS = wav_reader request_front
JOBS       ?= $(shell nproc)
# The scenario checks (tests/scenarios) run under pytest with Debian's own Python.
PYTHON     ?= /usr/bin/python3
PYTEST      = PYTHONDONTWRITEBYTECODE=1 $(PYTHON) -m pytest -c tests/scenarios/pytest.ini
WINDOWS_SCENARIOS = $(wildcard tests/scenarios/test_windows_*.py)

.PHONY: all deps build run run-check test test-unit test-asan fuzz bench bench-long windows windows-test \
        windows-smoke installer installer-check installer-screens format clean
.PHONY: package package-test package-check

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
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) run-check
	$(MAKE) test-asan
	$(MAKE) fuzz
	$(MAKE) windows-test
	$(MAKE) installer-check
	$(MAKE) package-test

# What `make run` does, checked: the same program started the same way serves /health and
# the page and opens the page (a stand-in opener), and `--stop` ends it, in a network
# namespace of its own.
run-check:
	unshare -n bash -c 'ip link set lo up && bash scripts/check-run.sh $(BUILD)'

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
	  -DCMAKE_BUILD_TYPE=Release -DQV7_BENCH=OFF
	cmake --build $(WIN_BUILD) -j $(JOBS) --target qv7-render-engine
	bash scripts/check-windows-exe.sh $(WIN_BUILD)

# The installer, build-windows/QV7RenderEngine-Setup.exe, from windows/installer.nsi.
# Signed when given a certificate and its key (PEM files, see the README):
#   make installer QV7_SIGN_CERT=maker.pem QV7_SIGN_KEY=maker.key
# Unsigned otherwise; each call says which, so an earlier call's choice does not linger.
QV7_SIGN_CERT ?=
QV7_SIGN_KEY  ?=
installer:
	bash scripts/install-deps.sh windows
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DQV7_BENCH=OFF \
	  -DQV7_SIGN_CERT="$(QV7_SIGN_CERT)" -DQV7_SIGN_KEY="$(QV7_SIGN_KEY)"
	cmake --build $(WIN_BUILD) -j $(JOBS) --target installer

# The installer under Wine: install, verbs, sign-in, upgrade and uninstall, in a private
# network namespace (it serves on 127.0.0.1:8766), in the scenario checks' fresh Wine prefix
# in the build folder. Signed with a throwaway certificate made here (unless one is given),
# whose signatures the check verifies.
TEST_SIGNING = $(abspath $(WIN_BUILD))/test-signing
installer-check:
	bash scripts/install-deps.sh windows wine scenarios
	if [ -z "$(QV7_SIGN_CERT)" ]; then bash windows/make-test-certificate.sh $(TEST_SIGNING); fi
	$(MAKE) installer QV7_SIGN_CERT="$(or $(QV7_SIGN_CERT),$(TEST_SIGNING)/cert.pem)" \
	  QV7_SIGN_KEY="$(or $(QV7_SIGN_KEY),$(TEST_SIGNING)/key.pem)"
	unshare -n bash -c 'ip link set lo up && $(PYTEST) tests/scenarios/test_installer.py \
	  --windows-build $(WIN_BUILD)'

# The installer's pages photographed on a virtual display, into build-windows/installer-screens.
installer-screens: installer
	bash scripts/install-deps.sh wine screens
	bash scripts/installer-screens.sh $(WIN_BUILD)

# The Windows side under Wine: the cross-built unit tests, then the Windows program's
# end-to-end checks against the native program's bytes. In a network namespace of its own,
# since the service takes 127.0.0.1:8766.
windows-test: windows
	bash scripts/install-deps.sh test wine screens scenarios
	# Configured again now that Wine is there: ctest runs the test programs through it.
	cmake -S . -B $(WIN_BUILD)
	cmake --build $(WIN_BUILD) -j $(JOBS) --target windows_unit_tests
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target qv7-render-engine
	unshare -n bash -c 'ip link set lo up && PYTHON=$(PYTHON) bash scripts/windows-tests.sh $(WIN_BUILD) $(BUILD)'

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

# The Debian package, $(BUILD)/package/qv7-render-engine_<version>_amd64.deb, made by CPack
# from the install rules in linux/package.cmake: the program and linux/'s resources.
# File times in the package are those of the last commit, so that packing the same build
# again gives the same bytes.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || echo 0)
package:
	bash scripts/install-deps.sh build package
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD) -j $(JOBS) --target qv7-render-engine linux-resources
	rm -f $(BUILD)/package/*.deb
	cd $(BUILD) && SOURCE_DATE_EPOCH=$(SOURCE_DATE_EPOCH) cpack -B package

# The package checked without installing it: lintian, validators, file list, hardening,
# and the same build packed a second time giving the same bytes.
package-test: package
	bash scripts/check-package.sh $(BUILD)/package/*.deb
	rm -rf $(BUILD)/package-again
	cd $(BUILD) && SOURCE_DATE_EPOCH=$(SOURCE_DATE_EPOCH) cpack -B package-again >/dev/null
	cd $(BUILD) && sha256sum package/*.deb package-again/*.deb
	cd $(BUILD) && cmp package/*.deb package-again/*.deb

# The package installed for real, tried and purged, in a network namespace of its own (the
# service is tried on 127.0.0.1:8766). Changes the system: not in `make test`.
package-check: package
	bash scripts/install-deps.sh package-check scenarios
	unshare -n bash -c 'ip link set lo up && $(PYTEST) tests/scenarios/test_package_install.py \
	  --package $(BUILD)/package/*.deb'

# The Windows program's end-to-end checks alone (windows-test runs them after the unit tests):
# file mode, the progress window and the notification-area icon on a virtual display, the
# service. One pytest file may be picked: make windows-smoke WINDOWS_SCENARIOS=tests/scenarios/test_windows_tray.py
windows-smoke: windows
	bash scripts/install-deps.sh test wine screens scenarios
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target qv7-render-engine
	unshare -n bash -c 'ip link set lo up && $(PYTEST) $(WINDOWS_SCENARIOS) \
	  --windows-build $(WIN_BUILD) --native-build $(BUILD)'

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
