# Entry points for developers and CI. The work itself is done by CMake presets
# (CMakePresets.json); this file only strings the steps together.

SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c
# Steps run in the order given; CMake and ctest parallelise inside each step.
.NOTPARALLEL:
MAKEFLAGS += --no-print-directory

# Debian's Python packages (numpy, matplotlib) belong to the system Python,
# which is not necessarily the first python3 on PATH.
PYTHON ?= /usr/bin/python3

# Build jobs: one per core, at most 8, so a shared machine stays usable.
JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); echo $$(( n > 8 ? 8 : n )))
TEST_JOBS ?= 8

NATIVE_BIN := build/native/bin
# The two voices of examples/patches/mono_synth.json, each filter's output
# with the gate of its voice, for scripts/mix_voices.py.
MONO_SYNTH_VOICES := --voice filt1.Out cv1.Gate --voice filt2.Out cv2.Gate
BENCH_BIN := build/bench/bench-bin
BENCH_ARGS ?=
SOURCE_DIRS := host modhost modules tests bench fuzz

# The fuzz targets (fuzz/), built in the asan preset's tree. make check runs
# each for FUZZ_CHECK_RUNS inputs from a fixed seed, starting from the
# committed corpus, and without libFuzzer's comparison hints (they bring
# addresses into the mutations), so that the run is the same every time.
# make fuzz runs each for FUZZ_SECONDS with the hints, keeping what it finds
# in build/asan/fuzz/.
FUZZ_BIN := build/asan/fuzz-bin
FUZZ_TARGETS := midi_remapper_fuzz rule_parser_fuzz
FUZZ_CHECK_RUNS ?= 250000
FUZZ_CHECK_FLAGS := -seed=1 -runs=$(FUZZ_CHECK_RUNS) -use_cmp=0
FUZZ_SECONDS ?= 300
FUZZ_FLAGS := -max_len=4096 -print_final_stats=1
FUZZ_ENV := ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: help deps deps-native build build-win32 build-clang check demo bench asan fuzz fuzz-targets \
  fuzz-check format format-check dist repro clean

help:
	@echo "make demo          install what the native build and the plots need (deps-native), build,"
	@echo "                   run examples/*.json into out/ and examples/patches/*.json into"
	@echo "                   out/patches/, plot them, mix the mono synth's voices"
	@echo "                   (out/patches/mono_synth/mix.wav)"
	@echo "                   (and svf_chain's measured magnitude responses: out/svf_chain_responses/)"
	@echo "make check         install what is missing, build, run every test and the validation battery"
	@echo "make build         configure and build the native preset (build/native)"
	@echo "make build-win32   cross-build the win32 preset: DLLs and modhost.exe (build/win32)"
	@echo "make build-clang   configure and build the clang preset (build/clang)"
	@echo "make dist          build the release packages from a clean configure into dist/, checked"
	@echo "                   and validated unpacked (scripts/make_dist.py; a committed tree only)"
	@echo "make repro         build the packages of HEAD in two clones and compare them byte for byte"
	@echo "make bench         build the bench preset and run every benchmark"
	@echo "make asan          build and test under AddressSanitizer + UBSan (build/asan)"
	@echo "make fuzz          run every fuzz target for FUZZ_SECONDS (300) each (build/asan/fuzz)"
	@echo "make deps          install the Debian packages that are missing (all that check needs)"
	@echo "make deps-native   only those of the native build and the plots (no clang, MinGW, wine)"
	@echo "make format        clang-format every source file in place"
	@echo "make format-check  fail if any source file is not formatted"
	@echo "make clean         remove build/, out/ and dist/"

deps:
	bash scripts/install-deps

# The native build and the plots only: no clang, no Windows cross tools, no wine.
deps-native:
	bash scripts/install-deps --native

build:
	cmake --preset native
	cmake --build --preset native -j $(JOBS)

WIN32_BIN := build/win32/bin
WINE_RUN := scripts/wine-run

check: deps format-check build build-win32
	$(PYTHON) scripts/make_examples_media.py --check
	ctest --preset native --output-on-failure -j$(TEST_JOBS)
	$(NATIVE_BIN)/modhost validate $(NATIVE_BIN)/*.so
	$(PYTHON) scripts/check_docs.py --modhost $(NATIVE_BIN)/modhost
	@echo "== the Clang build and its tests"
	@start=$$(date +%s); \
	$(MAKE) build-clang; \
	ctest --preset clang --output-on-failure -j$(TEST_JOBS); \
	echo "clang stage: $$(( $$(date +%s) - start )) s"
	@echo "== the fuzz targets: $(FUZZ_CHECK_RUNS) inputs each from seed 1 (asan preset)"
	@start=$$(date +%s); \
	$(MAKE) fuzz-check; \
	echo "fuzz stage: $$(( $$(date +%s) - start )) s"
	@echo "== tests under wine"
	@start=$$(date +%s); \
	ctest --preset win32 --output-on-failure; \
	echo "wine test stage: $$(( $$(date +%s) - start )) s"
	$(WINE_RUN) $(WIN32_BIN)/modhost.exe validate $(WIN32_BIN)/*.dll
	$(PYTHON) scripts/check_dll_exports.py $(WIN32_BIN)/*.dll
	@echo "== the Windows modules zip of HEAD built twice, in two clones, and compared"
	@start=$$(date +%s); \
	$(PYTHON) scripts/check_reproducible.py --jobs $(JOBS) --work build/repro; \
	echo "reproducibility stage: $$(( $$(date +%s) - start )) s"
	$(PYTHON) scripts/compare_builds.py --native $(NATIVE_BIN)/modhost \
	  --windows $(WIN32_BIN)/modhost.exe --out build/compare examples/*.json
	$(PYTHON) scripts/compare_builds.py --native $(NATIVE_BIN)/modhost \
	  --windows $(WIN32_BIN)/modhost.exe --out build/compare-patches examples/patches/*.json
	$(PYTHON) scripts/compare_builds.py --native $(NATIVE_BIN)/modhost \
	  --windows $(WIN32_BIN)/modhost.exe --out build/compare-probe \
	  --native-path build/native/test-bin/modules --windows-path build/win32/test-bin/modules \
	  tests/data/probe_media.json tests/data/probe_patch.json

build-win32:
	cmake --preset win32
	cmake --build --preset win32 -j $(JOBS)

# The release packages (dist presets, build/dist-native and build/dist-win32)
# into dist/; see docs/building.md, "Releases".
dist: deps
	$(PYTHON) scripts/make_dist.py --jobs $(JOBS)

# All three packages of HEAD, built in two clones under build/repro-all.
repro: deps
	$(PYTHON) scripts/check_reproducible.py --all --jobs $(JOBS) --work build/repro-all

build-clang:
	cmake --preset clang
	cmake --build --preset clang -j $(JOBS)

demo: deps-native build
	@if [ ! -x $(NATIVE_BIN)/modhost ]; then \
	  echo "make demo: $(NATIVE_BIN)/modhost was not built" >&2; exit 1; \
	fi
	@shopt -s nullglob; scenarios=(examples/*.json); \
	if [ $${#scenarios[@]} -eq 0 ]; then \
	  echo "make demo: no scenario files examples/*.json" >&2; exit 1; \
	fi; \
	for scenario in "$${scenarios[@]}"; do \
	  name=$$(basename "$$scenario" .json); \
	  echo "$(NATIVE_BIN)/modhost run $$scenario --out out/$$name"; \
	  $(NATIVE_BIN)/modhost run "$$scenario" --out "out/$$name"; \
	  $(NATIVE_BIN)/modhost resolve "$$scenario" --out "out/$$name/resolved.json" >/dev/null; \
	done
	@shopt -s nullglob; patches=(examples/patches/*.json); \
	if [ $${#patches[@]} -eq 0 ]; then \
	  echo "make demo: no patch files examples/patches/*.json" >&2; exit 1; \
	fi; \
	for patch in "$${patches[@]}"; do \
	  name=$$(basename "$$patch" .json); \
	  echo "$(NATIVE_BIN)/modhost run $$patch --out out/patches/$$name"; \
	  $(NATIVE_BIN)/modhost run "$$patch" --out "out/patches/$$name"; \
	  $(NATIVE_BIN)/modhost resolve "$$patch" --out "out/patches/$$name/resolved.json" >/dev/null; \
	done
	$(PYTHON) scripts/plot_outputs.py out
	$(PYTHON) scripts/plot_outputs.py out/patches
	$(PYTHON) scripts/mix_voices.py out/patches/mono_synth $(MONO_SYNTH_VOICES) \
	  --out out/patches/mono_synth/mix.wav
	$(PYTHON) scripts/plot_svf_chain_responses.py --modhost $(NATIVE_BIN)/modhost \
	  --out out/svf_chain_responses

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	@shopt -s nullglob; found=0; \
	for bench in $(BENCH_BIN)/*; do \
	  [ -f "$$bench" ] && [ -x "$$bench" ] || continue; \
	  found=1; echo "== $$bench"; \
	  "$$bench" $(BENCH_ARGS); \
	done; \
	if [ $$found -eq 0 ]; then \
	  echo "make bench: no benchmark executable in $(BENCH_BIN)" >&2; exit 1; \
	fi

asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan --output-on-failure -j$(TEST_JOBS)

# Only the fuzz targets and what they link, not the whole asan tree.
fuzz-targets:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS) --target se_fuzz_targets

# The short, repeatable run of make check; a fault fails it.
fuzz-check: fuzz-targets
	$(PYTHON) fuzz/make_corpus.py --check
	@for target in $(FUZZ_TARGETS); do \
	  work=build/asan/fuzz-check/$$target; \
	  rm -rf "$$work"; mkdir -p "$$work/corpus"; \
	  if ! $(FUZZ_ENV) $(FUZZ_BIN)/$$target $(FUZZ_CHECK_FLAGS) $(FUZZ_FLAGS) \
	      -artifact_prefix="$$work/" "$$work/corpus" fuzz/corpus/$$target 2>"$$work/log"; then \
	    tail -n 40 "$$work/log"; \
	    echo "$$target found a fault; its input and log are in $$work/" >&2; \
	    exit 1; \
	  fi; \
	  runs=$$(grep -o 'number_of_executed_units: *[0-9]*' "$$work/log" | grep -o '[0-9]*$$'); \
	  rate=$$(grep -o 'average_exec_per_sec: *[0-9]*' "$$work/log" | grep -o '[0-9]*$$'); \
	  echo "$$target: $$runs inputs, $$rate per second, no fault"; \
	done

fuzz: deps fuzz-targets
	@failed=""; \
	for target in $(FUZZ_TARGETS); do \
	  work=build/asan/fuzz/$$target; \
	  mkdir -p "$$work/corpus"; \
	  echo "== $$target for $(FUZZ_SECONDS) s; new inputs in $$work/corpus"; \
	  $(FUZZ_ENV) $(FUZZ_BIN)/$$target -max_total_time=$(FUZZ_SECONDS) $(FUZZ_FLAGS) \
	    -artifact_prefix="$$work/" "$$work/corpus" fuzz/corpus/$$target \
	    || failed="$$failed $$target"; \
	done; \
	if [ -n "$$failed" ]; then \
	  echo "fuzz: a fault in$$failed; the input is in build/asan/fuzz/<target>/"; exit 1; \
	fi

# Every C and C++ source under the source folders that exist.
define find_sources
find $(wildcard $(SOURCE_DIRS)) -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' \
  -o -name '*.cc' -o -name '*.cpp' \) -not -path 'tests/data/*' -print0
endef

format:
	$(find_sources) | xargs -0 -r clang-format -i

format-check:
	$(find_sources) | xargs -0 -r clang-format --dry-run --Werror

clean:
	rm -rf build out dist
