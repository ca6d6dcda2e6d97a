#!/bin/bash
# Runs bench_resize and the matching libvips commands on the same pixels, then
# (with the program built) whole conversions against vipsthumbnail as ratios.
# Usage: bench/compare_vips.sh <build dir> [work dir] [vips_ratios.py options]
set -e
build=${1:?build dir}
work=${2:-/tmp/brimsel-bench}
shift $(( $# < 2 ? $# : 2 ))
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
[ -f "$work/in.v" ] || { "$here/make_bench_image.py" "$work/in.ppm" && vips copy "$work/in.ppm" "$work/in.v"; }
cd "$work"
uptime
"$build/bench/bench_resize" --benchmark_min_time=1 2>&1 | grep BM_

cases=("avg in.v" "reduce in.v o.v 4 4 --kernel linear" "reduce in.v o.v 3.125 3.125 --kernel linear"
       "reduce in.v o.v 4 4 --kernel lanczos3" "reduce in.v o.v 3.125 3.125 --kernel lanczos3")
# Whole-program time.
cmds=()
for c in 1 8; do for k in "${cases[@]}"; do cmds+=("env VIPS_CONCURRENCY=$c vips $k"); done; done
hyperfine -N --warmup 1 --runs 6 --export-json hyperfine.json "${cmds[@]}" >/dev/null 2>&1
python3 - <<'PY'
import json
for r in json.load(open('hyperfine.json'))['results']:
    print('hyperfine median %7.1f ms  %s' % (r['median'] * 1000, r['command']))
PY
# libvips's own evaluation time (no start-up), median of 7.
for c in 1 8; do for k in "${cases[@]}"; do
  t=$(for i in 1 2 3 4 5 6 7; do VIPS_CONCURRENCY=$c vips $k --vips-progress 2>&1 |
        grep -o 'done in [0-9.]*' | tail -1 | awk '{print $3 * 1000}'; done | sort -n | sed -n 4p)
  echo "vips eval median $t ms  VIPS_CONCURRENCY=$c vips $k"
done; done
uptime
# Whole conversions: JPEG batches, a 100 MP halving, against vipsthumbnail.
if [ -x "$build/app/brimsel" ]; then
  "$here/vips_ratios.py" "$build" --work "$work/ratios" "$@"
fi
