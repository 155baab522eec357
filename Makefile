# make test: installs what is missing, builds, runs the C++ tests, then the Python tests.
SHELL := /bin/bash
PYTHON ?= python3
BUILD ?= build
JOBS ?= $(shell nproc)
APT_PKGS := libzstd-dev nlohmann-json3-dev libboost-dev libtsl-ordered-map-dev libfmt-dev \
            libgtest-dev libgmock-dev ccache pkg-config cmake g++ ninja-build
# name=import-module pairs for pip
PIP_PKGS := "pybind11>=3:pybind11" "scikit-build-core>=0.10:scikit_build_core" "pytest:pytest" "pandas:pandas"

.PHONY: all deps apt-deps pip-deps configure build ctest pytest test sanitize demo bench clean

all: build

deps: apt-deps pip-deps

apt-deps:
	@missing=""; for p in $(APT_PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" -ne 0 ] && SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

pip-deps:
	@missing=""; for pair in $(PIP_PKGS); do \
	  spec=$${pair%%:*}; mod=$${pair##*:}; \
	  $(PYTHON) -c "import $$mod" 2>/dev/null || missing="$$missing '$$spec'"; \
	done; \
	if [ -n "$$missing" ]; then echo "installing:$$missing"; eval $(PYTHON) -m pip install -q $$missing; fi

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DPython_EXECUTABLE=$$(command -v $(PYTHON)) \
	  -Dpybind11_DIR=$$($(PYTHON) -m pybind11 --cmakedir)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

ctest: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

pytest: build
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) -m pytest -q py/tests

test: ctest pytest

sanitize: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DREVAZUV_SANITIZE=ON -DREVAZUV_BUILD_PYTHON=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# The demo builds only the extension module (no test targets), then runs the example.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target _revazuv
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) examples/quickstart.py

bench: deps
	$(MAKE) -C bench run PYTHON=$(PYTHON)

clean:
	rm -rf $(BUILD) build-asan
