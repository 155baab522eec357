#!/usr/bin/env bash
# CPU time and memory of a clean build, in total and per target: `bench/build_time.sh pip`
# (a clean `pip install .` into a scratch venv), `demo` (what `make demo` builds: the
# extension module alone), `test` (everything the release part of `make test` builds) or
# `asan` (the sanitizer build of `make sanitize`). ccache is bypassed; every compile is
# timed (user+sys) and its peak memory taken through ccache's prefix hook. JOBS (default
# 3) sets the parallel level.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-pip}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat > "$scratch/timed" <<'WRAP'
#!/bin/bash
out=""; prev=""
for a in "$@"; do [ "$prev" = "-o" ] && out="$a"; prev="$a"; done
/usr/bin/time -a -o "$BUILD_TIME_LOG" -f "%U %S %M $out" "$@"
WRAP
chmod +x "$scratch/timed"
export CCACHE_DISABLE=1 CCACHE_PREFIX="$scratch/timed" BUILD_TIME_LOG="$scratch/per_file.log"
export CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-3}
PYTHON=${PYTHON:-python3}
case "$what" in
  pip)
    "$PYTHON" -m venv --system-site-packages "$scratch/venv"
    /usr/bin/time -f "total: %e s wall, %U s user, %S s sys" -o "$scratch/total" \
      "$scratch/venv/bin/pip" install -q --no-build-isolation --no-deps -C build-dir="$scratch/build" . ;;
  test|demo)
    target=""; [ "$what" = demo ] && target="--target _revazuv"
    /usr/bin/time -f "total: %e s wall, %U s user, %S s sys" -o "$scratch/total" bash -c "
      cmake -S . -B '$scratch/build' -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=\$(command -v $PYTHON) \
        -Dpybind11_DIR=\$($PYTHON -m pybind11 --cmakedir) >/dev/null && cmake --build '$scratch/build' $target >/dev/null" ;;
  asan)
    /usr/bin/time -f "total: %e s wall, %U s user, %S s sys" -o "$scratch/total" bash -c "
      cmake -S . -B '$scratch/build' -G Ninja -DCMAKE_BUILD_TYPE=Debug -DREVAZUV_SANITIZE=ON \
        -DREVAZUV_BUILD_PYTHON=OFF >/dev/null && cmake --build '$scratch/build' >/dev/null" ;;
  *) echo "usage: $0 pip|demo|test|asan" >&2; exit 2 ;;
esac
cat "$scratch/total"
sort -n -k3 "$BUILD_TIME_LOG" | tail -n 3 | awk '{printf "peak %7.0f MB  %s\n", $3 / 1024, $4}'
awk '{t = $1 + $2; g = $4; n = split($4, p, "/")
      for (k = 1; k < n; ++k) if (p[k] ~ /\.dir$/) { g = p[k]; break }
      s[g] += t; c[g]++; all += t}
     END {for (g in s) printf "%8.1f s %4d files  %s\n", s[g], c[g], g; printf "%8.1f s compiling\n", all}' \
  "$BUILD_TIME_LOG" | sort -n -r
