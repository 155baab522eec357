#!/usr/bin/env bash
# CPU time of a clean build, in total and per target: `bench/build_time.sh pip` (a clean
# `pip install .` into a scratch venv) or `bench/build_time.sh test` (a clean build of
# everything `make test` builds). ccache is bypassed; every compile is timed (user+sys)
# through ccache's prefix hook. JOBS (default 3) sets the parallel level.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-pip}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat > "$scratch/timed" <<'WRAP'
#!/bin/bash
out=""; prev=""
for a in "$@"; do [ "$prev" = "-o" ] && out="$a"; prev="$a"; done
/usr/bin/time -a -o "$BUILD_TIME_LOG" -f "%U %S $out" "$@"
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
  test)
    /usr/bin/time -f "total: %e s wall, %U s user, %S s sys" -o "$scratch/total" bash -c "
      cmake -S . -B '$scratch/build' -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=\$(command -v $PYTHON) \
        -Dpybind11_DIR=\$($PYTHON -m pybind11 --cmakedir) >/dev/null && cmake --build '$scratch/build' >/dev/null" ;;
  *) echo "usage: $0 pip|test" >&2; exit 2 ;;
esac
cat "$scratch/total"
awk '{t = $1 + $2; g = $3; n = split($3, p, "/")
      for (k = 1; k < n; ++k) if (p[k] ~ /\.dir$/) { g = p[k]; break }
      s[g] += t; c[g]++; all += t}
     END {for (g in s) printf "%8.1f s %4d files  %s\n", s[g], c[g], g; printf "%8.1f s compiling\n", all}' \
  "$BUILD_TIME_LOG" | sort -n -r
