#!/usr/bin/env bash
# Runs the load fuzz targets once per family of readers and prints the
# executions and findings of each family.
#
# Usage: fuzz-families.sh [-b BUILD_DIR] [-s SECONDS] [-o OUT_DIR] [-t TARGETS] [FAMILY...]
#   -b  fuzz build (default build/fuzz), made with
#         CC=clang CXX=clang++ scripts/build.sh build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
#             -DBRIMSEL_TESTS=ON -DBRIMSEL_LIB_ONLY=ON -DBRIMSEL_FUZZ=ON
#   -s  time budget of each target on each family, in seconds (default 120)
#   -o  where corpora, logs and findings go (default BUILD_DIR/fuzz-families)
#   -t  targets to run (default "fuzz_load fuzz_limits")
#   -r  print the table of the last runs in OUT_DIR without fuzzing
#   FAMILY  run only these families (default: all; -l lists them)
#
# A family is a folder of readers under lib/formats, or a named group of the
# readers at its top level and in lib/external. Each family's runs pick only
# its formats' extensions (BRIMSEL_FUZZ_EXTENSIONS) and start from the files
# of tests/data and tests/crashers that carry one of its extensions. At most
# two fuzzer processes run at a time, on the cores above 1 (cores 0-1 are kept
# free for timing runs). A run that stops on a finding is restarted for the
# rest of its budget; each finding stays as a file in OUT_DIR/FAMILY/TARGET/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
seconds=120
out=
targets="fuzz_load fuzz_limits"
list=0
report=0
while getopts "b:s:o:t:lr" opt; do
  case $opt in
    b) build=$OPTARG ;;
    s) seconds=$OPTARG ;;
    o) out=$OPTARG ;;
    t) targets=$OPTARG ;;
    l) list=1 ;;
    r) report=1 ;;
    *) sed -n '2,22p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
out=${out:-$build/fuzz-families}
parallel=2
python=/usr/bin/python3

# Family table: "family<TAB>default extensions<TAB>all extensions", derived from
# the codec bindings (which read function serves each row) and the format rows.
families() {
  "$python" - "$root" <<'EOF'
import collections, glob, os, re, sys
root = sys.argv[1]
# Readers at the top of lib/formats and in lib/external, grouped by kind.
groups = {
    'lib/formats/png_read.cpp': 'web', 'lib/formats/jpeg_read.cpp': 'web',
    'lib/formats/gif.cpp': 'web', 'lib/formats/mng.cpp': 'web',
    'lib/formats/bmp.cpp': 'paint', 'lib/formats/ico.cpp': 'paint', 'lib/formats/pcx.cpp': 'paint',
    'lib/formats/tga.cpp': 'paint', 'lib/formats/pnm_read.cpp': 'paint', 'lib/formats/iff.cpp': 'paint',
    'lib/formats/gem.cpp': 'paint', 'lib/formats/hru.cpp': 'paint', 'lib/formats/pict.cpp': 'paint',
    'lib/formats/psd.cpp': 'layered', 'lib/formats/psp.cpp': 'layered', 'lib/formats/xcf.cpp': 'layered',
    'lib/external/metafile.cpp': 'vector', 'lib/external/cad.cpp': 'vector',
    'lib/external/ghostscript.cpp': 'postscript', 'lib/external/camraw.cpp': 'camera-raw',
}
rows = collections.defaultdict(list)   # short name -> extension lists of its rows
for line in open(os.path.join(root, 'lib/core/format_rows.inc')):
    m = re.match(r'/\*\s*\d+\s*\*/\s*\{[^,"]+,\s*"([^"]*)",\s*"[^"]*",\s*"([^"]*)"', line)
    if m:
        rows[m.group(1)].append([e for e in m.group(2).split(',') if e])
binds = []
for f in ('lib/formats/codec_bindings.cpp', 'lib/external/bindings.cpp'):
    for m in re.finditer(r'\{"([^"]+)",\s*(\w+),', open(os.path.join(root, f)).read()):
        if m.group(2) != 'nullptr':
            binds.append(m.groups())
defs = {}
for f in sorted(glob.glob(root + '/lib/**/*.cpp', recursive=True)):
    for m in re.finditer(r'^ImageResult\s+(\w+)\s*\([^;{]*\)\s*\{', open(f, errors='replace').read(), re.M):
        defs.setdefault(m.group(1), os.path.relpath(f, root))
fam = collections.defaultdict(lambda: ([], set()))
for name, fn in binds:
    src = defs.get(fn)
    if not src:
        continue
    parts = src.split('/')
    family = groups.get(src) or (parts[2] if len(parts) > 3 and parts[1] == 'formats' else 'codecs')
    base, nth = (name.split('#') + ['1'])[:2]
    candidates = rows.get(base, [])
    if len(candidates) < int(nth):
        continue
    exts = candidates[int(nth) - 1]
    if exts and exts[0] not in fam[family][0]:
        fam[family][0].append(exts[0])
    fam[family][1].update(e.lower() for e in exts)
for family in sorted(fam):
    defaults, every = fam[family]
    print('%s\t%s\t%s' % (family, ','.join(defaults), ','.join(sorted(every))))
EOF
}

table=$(families)
if [ "$list" = 1 ]; then
  printf '%s\n' "$table" | awk -F'\t' '{ n = split($2, a, ","); printf "%-12s %3d formats: %s\n", $1, n, $2 }'
  exit 0
fi
for t in $targets; do
  [ "$report" = 1 ] && break
  [ -x "$build/tests/lib/fuzz/$t" ] || { echo "no $build/tests/lib/fuzz/$t: make the fuzz build first (see -h)" >&2; exit 2; }
done
if [ $# -gt 0 ]; then
  wanted=" $* "
  table=$(printf '%s\n' "$table" | awk -F'\t' -v w="$wanted" 'index(w, " " $1 " ")')
  [ -n "$table" ] || { echo "no such family: $*" >&2; exit 2; }
fi

# Cores for the fuzzers: every core above 1, or all of them on a small machine.
cores=$(nproc)
cpuset=$([ "$cores" -gt 3 ] && echo "2-$((cores - 1))" || echo "0-$((cores - 1))")

# Seeds: each fixture of the family, prefixed with the two bytes that pick its
# extension's place in the family's list, plus an empty file for each format.
seed() {
  local family=$1 defaults=$2 every=$3 dir=$4
  mkdir -p "$dir"
  "$python" - "$root" "$defaults" "$every" "$dir" <<'EOF'
import os, sys, hashlib
root, defaults, every, dir = sys.argv[1], sys.argv[2].split(','), set(sys.argv[3].split(',')), sys.argv[4]
def put(choice, body):
    data = bytes([choice & 0xFF, choice >> 8]) + body
    open(os.path.join(dir, hashlib.sha1(data).hexdigest()), 'wb').write(data)
for i in range(len(defaults)):
    put(i, b'')
for top in ('tests/data', 'tests/crashers'):
    for base, _, files in os.walk(os.path.join(root, top)):
        for f in files:
            ext = f.rsplit('.', 1)[-1].lower() if '.' in f else ''
            if ext not in every:
                continue
            body = open(os.path.join(base, f), 'rb').read()
            if len(body) > 1 << 20:
                continue
            # Its own extension where the family lists it, else content detection.
            put(defaults.index(ext) if ext in defaults else len(defaults), body)
EOF
}

# One target on one family for its whole budget; writes "executions findings" to $dir/summary.
run_one() {
  local family=$1 target=$2 extensions=$3 dir=$4
  local exe=$build/tests/lib/fuzz/$target
  local limits=(-rss_limit_mb=2048)
  # The target at default limits must keep to the replay's memory cap.
  [ "$target" = fuzz_limits ] && limits=(-rss_limit_mb=1024 -malloc_limit_mb=512)
  mkdir -p "$dir/corpus" "$dir/findings"
  local execs=0 start=$SECONDS left=$seconds round=0
  while [ "$left" -gt 0 ]; do
    round=$((round + 1))
    BRIMSEL_FUZZ_EXTENSIONS=$extensions TMPDIR=$dir \
      ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
      taskset -c "$cpuset" "$exe" "${limits[@]}" -max_total_time="$left" -timeout=60 -report_slow_units=60 \
        -print_final_stats=1 -artifact_prefix="$dir/findings/" \
        "$dir/corpus" "$dir/../seeds" >"$dir/log.$round" 2>&1 || true
    local n
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.$round" | tail -1)
    [ -n "$n" ] || n=$(grep -o '^#[0-9]*' "$dir/log.$round" | tail -1 | tr -d '#')
    execs=$((execs + ${n:-0}))
    # A seed that fails at once would end every restart: the rest of the run goes on without it.
    for f in "$dir"/findings/*; do
      [ -e "$f" ] && rm -f "$dir/../seeds/${f##*-}" "$dir/corpus/${f##*-}"
    done
    left=$((seconds - (SECONDS - start)))
  done
  local found
  found=$(find "$dir/findings" -type f ! -name 'slow-unit-*' | wc -l)
  echo "$execs $found" >"$dir/summary"
}

mkdir -p "$out"
if [ "$report" = 0 ]; then
  echo "fuzzing $(printf '%s\n' "$table" | wc -l) families x [$targets], ${seconds}s each, $parallel at a time on cores $cpuset; output in $out" >&2
  jobs_running=0
  while IFS=$'\t' read -r family defaults every; do
    rm -rf "$out/$family/seeds"
    seed "$family" "$defaults" "$every" "$out/$family/seeds"
    for t in $targets; do
      rm -f "$out/$family/$t/summary"
      run_one "$family" "$t" "$defaults" "$out/$family/$t" &
      jobs_running=$((jobs_running + 1))
      if [ "$jobs_running" -ge "$parallel" ]; then
        wait -n || true
        jobs_running=$((jobs_running - 1))
      fi
    done
  done <<<"$table"
  wait
fi

printf '\n%-12s %-12s %8s %12s %9s\n' family target formats executions findings
total=0
while IFS=$'\t' read -r family defaults every; do
  nf=$(awk -F, '{ print NF }' <<<"$defaults")
  for t in $targets; do
    read -r execs found <"$out/$family/$t/summary" || { execs=0; found=0; }
    total=$((total + execs))
    printf '%-12s %-12s %8d %12d %9d\n' "$family" "$t" "$nf" "$execs" "$found"
  done
done <<<"$table"
printf '%-12s %-12s %8s %12d\n' total "" "" "$total"
find "$out" -path '*/findings/*' -type f ! -name 'slow-unit-*' | sed 's/^/finding: /'
