# make test: installs what is missing, builds, runs the C++ tests, then the Python tests,
# then the C++ tests again under ASan/UBSan (build-asan/), then checks the formatting.
SHELL := /bin/bash
# PYTHON: the interpreter the package is built for. Outside an active virtual
# environment, make creates one from it in .venv (VENV) and installs into that: Debian
# and Ubuntu refuse pip installs into their own python3 (PEP 668). Inside an active one
# (VIRTUAL_ENV set), make installs into it. PY is the interpreter every step runs.
PYTHON ?= python3
VENV ?= .venv
ifeq ($(VIRTUAL_ENV),)
PY := $(CURDIR)/$(VENV)/bin/python
else
PY := $(shell command -v $(PYTHON))
endif
BUILD ?= build
JOBS ?= $(shell nproc)
APT_PKGS := libzstd-dev nlohmann-json3-dev libboost-dev libtsl-ordered-map-dev libfmt-dev \
            libgtest-dev libgmock-dev ccache pkg-config cmake g++ libeigen3-dev ninja-build clang-format \
            python3-dev python3-venv
# name=import-module pairs for pip: the build's, then what the tests use (pandas and
# numpy for zone tables and arrays, matplotlib for the guide's plotting example, mypy
# for the stub's type check, ruff for the format check), so that no test is skipped.
PIP_PKGS := "pybind11>=3:pybind11" "scikit-build-core>=0.10:scikit_build_core" "pytest:pytest" "pandas:pandas" \
            "numpy:numpy" "matplotlib:matplotlib" "ruff:ruff" "mypy:mypy"

# make fuzz: the fuzz harnesses built with clang and libFuzzer, each run FUZZ_SECONDS.
FUZZ_APT_PKGS := clang
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps apt-deps pip-deps configure build ctest pytest test sanitize demo bench stubs docs clean fuzz fuzz-deps \
        format format-check

all: build

deps: apt-deps pip-deps

# $(call apt_install,packages): installs those not yet installed.
define apt_install
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" -ne 0 ] && SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
endef

apt-deps:
	$(call apt_install,$(APT_PKGS))

# The virtual environment (only outside an active one): made once, from PYTHON.
$(CURDIR)/$(VENV)/bin/python: | apt-deps
	$(PYTHON) -m venv $(VENV)

pip-deps: $(if $(VIRTUAL_ENV),,$(CURDIR)/$(VENV)/bin/python)
	@missing=""; for pair in $(PIP_PKGS); do \
	  spec=$${pair%%:*}; mod=$${pair##*:}; \
	  $(PY) -c "import $$mod" 2>/dev/null || missing="$$missing '$$spec'"; \
	done; \
	if [ -n "$$missing" ]; then echo "installing:$$missing"; eval $(PY) -m pip install -q $$missing; fi

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DPython_EXECUTABLE=$(PY) \
	  -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

ctest: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

pytest: build
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PY) -m pytest -q py/tests

# The C++ tests also run under AddressSanitizer and UndefinedBehaviorSanitizer: an
# out-of-range shift or read that happens to give the right answer here fails there.
# The format check comes last, so a formatting slip never hides a test result.
test: ctest pytest sanitize format-check

sanitize: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DREVAZUV_SANITIZE=ON -DREVAZUV_BUILD_PYTHON=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# Formatting: C++ by clang-format (.clang-format; Debian's clang-format, whose version
# decides the exact output), Python by ruff (pyproject.toml). `format` rewrites the
# tracked and new files in place; `format-check` changes nothing and fails on a
# difference or a lint finding.
FORMAT_CXX = git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.hpp' | xargs -0 -r
RUFF_PATHS := py bench examples

format: deps
	$(FORMAT_CXX) clang-format -i
	$(PY) -m ruff format $(RUFF_PATHS)
	$(PY) -m ruff check --fix $(RUFF_PATHS)

format-check: deps
	@status=0; \
	$(FORMAT_CXX) clang-format --dry-run -Werror || status=1; \
	$(PY) -m ruff format --check $(RUFF_PATHS) || status=1; \
	$(PY) -m ruff check $(RUFF_PATHS) || status=1; \
	exit $$status

fuzz-deps: apt-deps
	$(call apt_install,$(FUZZ_APT_PKGS))

# Builds every harness as a libFuzzer target (the libraries instrumented for coverage,
# ASan and UBSan on), then runs each for FUZZ_SECONDS on its seeds (fuzz/corpus/<name>
# and the shared real files), keeping what it learns in $(FUZZ_BUILD)/corpus/<name>
# and any finding in $(FUZZ_BUILD)/findings/. Prints the executions per harness; fails
# when a harness found something. A finding, once fixed, goes into fuzz/corpus/<name>/
# so that make test replays it.
fuzz: fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DREVAZUV_BUILD_PYTHON=OFF -DREVAZUV_BUILD_TESTS=OFF -DREVAZUV_SANITIZE=ON -DREVAZUV_FUZZ_ENGINE=ON \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link"
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@mkdir -p $(FUZZ_BUILD)/findings; : > $(FUZZ_BUILD)/fuzz_results.txt; status=0; \
	while read -r name max_len seeds; do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  $(FUZZ_BUILD)/fuzz/$${name}_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=$$max_len \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/findings/$$name- \
	    $(FUZZ_BUILD)/corpus/$$name $$seeds > $(FUZZ_BUILD)/$$name.log 2>&1; rc=$$?; \
	  execs=$$(sed -n 's/^stat::number_of_executed_units: *//p' $(FUZZ_BUILD)/$$name.log); \
	  [ $$rc -ne 0 ] && { status=1; tail -n 40 $(FUZZ_BUILD)/$$name.log; }; \
	  printf '%-16s %12s executions  %s\n' "$$name" "$${execs:-?}" "$$([ $$rc -eq 0 ] && echo ok || echo FINDING)" \
	    | tee -a $(FUZZ_BUILD)/fuzz_results.txt; \
	done < $(FUZZ_BUILD)/fuzz_targets.txt; \
	exit $$status

# The demo builds only the extension module (no test targets), then runs the example.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target _revazuv
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PY) examples/quickstart.py

# The checked-in typing stub and API reference, written from the built module's
# docstrings by py/tools/apiref.py (every member's typed argument list is declared once,
# in py/src with sig()/prop()); py/tests/test_api.py fails when either is stale.
stubs: build
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PY) py/tools/apiref.py stub py/revazuv/_revazuv.pyi
	cp py/revazuv/_revazuv.pyi $(BUILD)/python/revazuv/

docs: build
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PY) py/tools/apiref.py docs docs/api.md

bench: deps
	$(MAKE) -C bench run PYTHON=$(PYTHON)

clean:
	rm -rf $(BUILD) build-asan $(FUZZ_BUILD)
