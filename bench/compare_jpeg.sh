#!/bin/bash
# Runs bench_jpeg and, on the same files, djpeg/cjpeg next to the library's
# load and save (bench_jpeg's one-shot mode) under hyperfine.
# Usage: bench/compare_jpeg.sh <build dir> [work dir]
set -e
build=${1:?build dir}
work=${2:-/tmp/brimsel-bench}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
[ -f "$work/in.ppm" ] || "$here/make_bench_image.py" "$work/in.ppm"
cd "$work"
cjpeg -outfile in.jpg in.ppm
uptime
"$build/bench/bench_jpeg" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>&1 | grep median
# The same with freed pages kept by the allocator: no page faults on the image buffers.
MALLOC_MMAP_THRESHOLD_=2000000000 MALLOC_TRIM_THRESHOLD_=4000000000 MALLOC_TOP_PAD_=200000000 \
  "$build/bench/bench_jpeg" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>&1 | grep median
b="$build/bench/bench_jpeg"
hyperfine -N --warmup 1 --runs 10 "djpeg -outfile /dev/null in.jpg" "$b --decode in.jpg" \
  "cjpeg -outfile c.jpg in.ppm" "$b --encode in.ppm b.jpg" 2>&1 | grep -E "Benchmark|Time"
cmp c.jpg b.jpg && echo "cjpeg and the library wrote identical files"
