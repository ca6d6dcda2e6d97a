#!/bin/bash
# AVIF and JPEG XL encode times of the library (bench_media's one-shot mode)
# next to avifenc and cjxl at the same settings, under hyperfine.
# Usage: bench/compare_media.sh <build dir> [work dir]
set -e
build=${1:?build dir}
work=${2:-/tmp/brimsel-bench-media}
mkdir -p "$work"
cd "$work"
# A 2000 x 1500 photo-like image (ImageMagick's seeded plasma).
[ -f in.ppm ] || convert -seed 4 -size 2000x1500 plasma: -depth 8 in.ppm
pnmtopng in.ppm > in.png
uptime
b="$build/bench/bench_media"
hyperfine -N --warmup 1 --runs 5 \
  "avifenc -s 6 -y 444 --min 13 --max 13 -j 4 in.png a.avif" "$b --avif in.ppm b.avif" \
  "cjxl -e 7 -d 1.0 in.png a.jxl" "$b --jxl in.ppm b.jxl" 2>&1 | grep -E "Benchmark|Time"
ls -l a.avif b.avif a.jxl b.jxl
