#!/bin/sh
# A one-file batch against ImageMagick's convert: one 256 x 256 PNG (16-bit,
# as ImageMagick draws plasma) to JPEG quality 85 at ImageMagick's settings
# (4:2:0, optimised tables, the integer transform), each program started once
# per run. Rounds of hyperfine, the two commands in turns (the first of a
# round alternates), pinned to the same cores; prints each round's means, the
# median ratio, each program's processor time and page faults (perf) and peak
# resident memory, the shared objects each program maps (and whether ours
# maps Qt's GUI libraries) and our start-up statistics from the loader.
# Usage: bench/compare_startup.sh BUILD_DIR [ROUNDS] [CPUS]
set -e
build=$(cd "$1" && pwd)
rounds=${2:-5}
cpus=${3:-0-3}
work=${BRIMSEL_STARTUP_WORK:-/tmp/brimsel-bench-startup}
brimsel="$build/app/brimsel"
mkdir -p "$work"
# ImageMagick's own program: a convert earlier in PATH may be a wrapper script
# that starts a shell before it.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)
cd "$work"
[ -f small.png ] || "$convert" -seed 3 -size 256x256 plasma:fractal small.png
cat > small.qvb <<XML
<?xml version="1.0" encoding="UTF-8"?><Tarvel_script version="1.0" name="bench"><Output folder="$work/out" filename="{Filename}" case="0" startIndex="1" format="JPEG"><Options overwrite="0" keepMeta="false"/><JPEG quality="85" DCTMethod="0" subSampling="0" optimizeHuffman="true"/></Output></Tarvel_script>
XML
ours="taskset -c $cpus $brimsel -cli $work/small.qvb $work/small.png"
theirs="taskset -c $cpus $convert $work/small.png -quality 85 $work/im.jpg"
echo "load before: $(uptime)"
r=0
while [ $r -lt "$rounds" ]; do
    if [ $((r % 2)) -eq 0 ]; then first="$ours"; second="$theirs"; else first="$theirs"; second="$ours"; fi
    hyperfine -N -w 3 -r 30 --prepare "rm -rf $work/out" --export-json "$work/round$r.json" "$first" "$second" >/dev/null
    r=$((r + 1))
done
python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
ratios, times = [], {'brimsel': [], 'convert': []}
for r in range(rounds):
    res = json.load(open('%s/round%d.json' % (work, r)))['results']
    t = {('brimsel' if ' -cli ' in x['command'] else 'convert'): (x['median'], x['user'] + x['system']) for x in res}
    for k in t: times[k].append(t[k])
    ratios.append(t['brimsel'][0] / t['convert'][0])
    print('round %d: brimsel %.1f ms (cpu %.1f), convert %.1f ms (cpu %.1f), ratio %.2f'
          % (r, t['brimsel'][0] * 1e3, t['brimsel'][1] * 1e3, t['convert'][0] * 1e3, t['convert'][1] * 1e3, ratios[-1]))
print('median ratio of wall times: %.2f' % statistics.median(ratios))
print('median ratio of processor times: %.2f' % statistics.median(
    [b[1] / c[1] for b, c in zip(times['brimsel'], times['convert'])]))
PY
rm -rf "$work/out"
# Page faults and processor time from perf (repeatable to a few faults), the
# peak resident memory from time -v, each program pinned as above.
perf_line='/task-clock/ {t = $1} /page-faults/ {f = $1} END {printf "perf, %s: task-clock %s ms, page faults %s\n", name, t, f}'
if command -v perf >/dev/null 2>&1; then
    perf stat -r 40 --pre "rm -rf $work/out" $ours 2>&1 >/dev/null | awk -v name=brimsel "$perf_line"
    perf stat -r 40 $theirs 2>&1 >/dev/null | awk -v name=convert "$perf_line"
fi
rss_line='/Maximum resident/ {printf "max RSS, %s: %.1f MB\n", name, $NF / 1024}'
rm -rf "$work/out"
/usr/bin/time -v $ours 2>&1 >/dev/null | awk -v name=brimsel "$rss_line"
/usr/bin/time -v $theirs 2>&1 >/dev/null | awk -v name=convert "$rss_line"
rm -rf "$work/out"
echo "shared objects started, brimsel: $(LD_DEBUG=files $brimsel -cli $work/small.qvb $work/small.png 2>&1 | grep -c 'calling init')"
echo "shared objects started, convert: $(LD_DEBUG=files $convert $work/small.png -quality 85 $work/im.jpg 2>&1 | grep -c 'calling init')"
rm -rf "$work/out"
# Qt's GUI module and its stack come only with the drawing module, which a
# batch that draws nothing does not open: expected 0.
echo "GUI libraries mapped, brimsel: $(LD_DEBUG=files $brimsel -cli $work/small.qvb $work/small.png 2>&1 | grep 'calling init' | grep -cE 'libQt5Gui|brimsel-drawing|libGL|libX11|libxcb|libfreetype|libharfbuzz')"
rm -rf "$work/out"
LD_DEBUG=statistics $brimsel -cli $work/small.qvb $work/small.png 2>&1 | grep -E 'total startup|relocations:' | head -3
echo "load after: $(uptime)"
