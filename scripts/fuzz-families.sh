#!/usr/bin/env bash
# Runs the fuzz targets once per family and prints the executions and
# findings of each family: the load targets per family of readers, the
# round-trip target per family of writers, and each text target (presets,
# plain-text scripts, XMP packets, templates) as a family of its own.
#
# Usage: fuzz-families.sh [-b BUILD_DIR] [-s SECONDS] [-o OUT_DIR] [-t TARGETS] [FAMILY...]
#   -b  fuzz build (default build/fuzz), made with
#         CC=clang CXX=clang++ scripts/build.sh build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
#             -DBRIMSEL_TESTS=ON -DBRIMSEL_LIB_ONLY=ON -DBRIMSEL_FUZZ=ON
#       (without BRIMSEL_LIB_ONLY for the text targets, which link the application)
#   -s  time budget of each target on each family, in seconds (default 120)
#   -o  where corpora, logs and findings go (default BUILD_DIR/fuzz-families)
#   -t  targets to run (default "fuzz_load fuzz_limits"); also fuzz_roundtrip,
#       fuzz_preset, fuzz_legacy_script, fuzz_xmp, fuzz_template
#   -r  print the table of the last runs in OUT_DIR without fuzzing
#   -j  fuzzer processes at a time (default 2)
#   FAMILY  run only these families (default: all; -l lists them)
#
# A family is a folder of readers (writers for fuzz_roundtrip) under
# lib/formats, or a named group of those in lib/formats/general and lib/external.
# Each family's runs pick only its formats' extensions (BRIMSEL_FUZZ_EXTENSIONS)
# and start from the files of tests/data and tests/crashers that carry one of
# its extensions (fuzz_roundtrip: a small picture of each kind for each
# writer). A text target's family is the target itself; its runs start from
# tests/app/fuzz/seeds/NAME and tests/crashers/NAME (NAME: the target less
# "fuzz_"). At most two fuzzer processes run at a time (-j to change it), on
# the cores this script may use less the first two (kept free for timing
# runs); run it under taskset to keep it off others' cores. A run that stops
# on a finding is restarted for the rest of its budget; each finding stays as
# a file in OUT_DIR/FAMILY/TARGET/.
# The status is 1 when any run found something, 0 otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
seconds=120
out=
targets="fuzz_load fuzz_limits"
list=0
report=0
parallel=2
while getopts "b:s:o:t:lrj:" opt; do
  case $opt in
    j) parallel=$OPTARG ;;
    b) build=$OPTARG ;;
    s) seconds=$OPTARG ;;
    o) out=$OPTARG ;;
    t) targets=$OPTARG ;;
    l) list=1 ;;
    r) report=1 ;;
    *) sed -n '2,32p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
out=${out:-$build/fuzz-families}
python=/usr/bin/python3

# Family table: "family<TAB>default extensions<TAB>all extensions", derived from
# the format descriptors (which read or write function serves each row).
# Argument: read or write.
families() {
  "$python" - "$root" "$1" <<'EOF'
import collections, glob, os, re, sys
root, mode = sys.argv[1], sys.argv[2]
# General formats and readers in lib/external, grouped by kind.
groups = {
    'lib/formats/general/png_read.cpp': 'web', 'lib/formats/jpeg/jpeg_read.cpp': 'web',
    'lib/formats/general/gif.cpp': 'web', 'lib/formats/general/mng.cpp': 'web',
    'lib/formats/general/bmp.cpp': 'paint', 'lib/formats/general/ico.cpp': 'paint',
    'lib/formats/general/pcx.cpp': 'paint', 'lib/formats/general/tga.cpp': 'paint',
    'lib/formats/general/pnm_read.cpp': 'paint', 'lib/formats/general/iff.cpp': 'paint',
    'lib/formats/general/gem.cpp': 'paint', 'lib/formats/general/hru.cpp': 'paint',
    'lib/formats/general/pict.cpp': 'paint', 'lib/formats/general/psd.cpp': 'layered',
    'lib/formats/general/psp.cpp': 'layered', 'lib/formats/general/xcf.cpp': 'layered',
    'lib/external/metafile.cpp': 'vector', 'lib/external/cad.cpp': 'vector',
    'lib/external/ghostscript.cpp': 'postscript', 'lib/external/camraw.cpp': 'camera-raw',
}
sys.path.insert(0, os.path.join(root, 'scripts'))
import format_list
binds = []   # (extension list, read or write function) of every row that has one
for row in format_list.rows(root):
    fn = row['read'] if mode == 'read' else row['write']
    if fn:
        binds.append(([e for e in row['extensions'].split(',') if e], fn))
defs = {}
for f in sorted(glob.glob(root + '/lib/**/*.cpp', recursive=True)):
    for m in re.finditer(r'^ImageResult\s+(\w+)\s*\([^;{]*\)\s*\{', open(f, errors='replace').read(), re.M):
        defs.setdefault(m.group(1), os.path.relpath(f, root))
fam = collections.defaultdict(lambda: ([], set()))
for exts, fn in binds:
    src = defs.get(fn)
    if not src:
        continue
    parts = src.split('/')
    # A writer in NAME_write.cpp belongs with the reader in NAME_read.cpp; the
    # TIFF module's files make a family of their own.
    family = (groups.get(src) or groups.get(src.replace('_write.cpp', '_read.cpp')) or
              ('tiff' if parts[-1].startswith('tiff_') else None) or
              (parts[2] if len(parts) > 3 and parts[1] == 'formats' else 'codecs'))
    if exts and exts[0] not in fam[family][0]:
        fam[family][0].append(exts[0])
    fam[family][1].update(e.lower() for e in exts)
for family in sorted(fam):
    defaults, every = fam[family]
    print('%s\t%s\t%s' % (family, ','.join(defaults), ','.join(sorted(every))))
EOF
}

read_table=$(families read)
write_table=$(families write)
# A target's table: per family of readers or of writers, or the text target alone.
table_of() {
  case $1 in
    fuzz_load | fuzz_limits) printf '%s\n' "$read_table" ;;
    fuzz_roundtrip) printf '%s\n' "$write_table" ;;
    *) printf '%s\t\t\n' "${1#fuzz_}" ;;
  esac
}
exe_of() {
  local d
  for d in tests/lib/fuzz tests/app/fuzz; do
    [ -x "$build/$d/$1" ] && { echo "$build/$d/$1"; return; }
  done
}
if [ "$list" = 1 ]; then
  printf '%s\n' "$read_table" | awk -F'\t' '{ n = split($2, a, ","); printf "%-12s %3d formats: %s\n", $1, n, $2 }'
  echo "writer families (fuzz_roundtrip):"
  printf '%s\n' "$write_table" | awk -F'\t' '{ n = split($2, a, ","); printf "%-12s %3d formats: %s\n", $1, n, $2 }'
  echo "text targets, a family each: preset legacy_script xmp template"
  exit 0
fi
for t in $targets; do
  [ "$report" = 1 ] && break
  [ -n "$(exe_of "$t")" ] || { echo "no $t in $build: make the fuzz build first (see -h)" >&2; exit 2; }
done
wanted=" $* "
asked=$#
# The rows of a target's table that the command line asks for (all without names).
chosen_table() {
  table_of "$1" | awk -F'\t' -v w="$wanted" -v asked="$asked" 'asked == 0 || index(w, " " $1 " ")'
}
if [ "$asked" -gt 0 ]; then
  any=
  for t in $targets; do any=$any$(chosen_table "$t"); done
  [ -n "$any" ] || { echo "no such family for [$targets]: $*" >&2; exit 2; }
fi

# Cores for the fuzzers: those this script may use but the first two, or all
# of them where it has few; never one outside them (a taskset around it holds).
cpuset=$("$python" -c '
import os
cores = sorted(os.sched_getaffinity(0))
print(",".join(map(str, cores[2:] if len(cores) > 3 else cores)))')

# Seeds of one target on one family. Load targets: each fixture of the family,
# prefixed with the two bytes that pick its extension's place in the family's
# list, plus an empty file for each format. fuzz_roundtrip: a small picture of
# each kind for each writer of the family, one with a comment and an XMP
# packet. Text targets: their seed and crasher folders.
seed() {
  local target=$1 family=$2 defaults=$3 every=$4 dir=$5
  mkdir -p "$dir"
  "$python" - "$root" "$target" "$family" "$defaults" "$every" "$dir" <<'EOF'
import os, sys, hashlib
root, target, family, dir = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[6]
defaults, every = sys.argv[4].split(','), set(sys.argv[5].split(','))
def write(data):
    open(os.path.join(dir, hashlib.sha1(data).hexdigest()), 'wb').write(data)
def put(choice, body):
    write(bytes([choice & 0xFF, choice >> 8]) + body)
if target in ('fuzz_load', 'fuzz_limits'):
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
elif target == 'fuzz_roundtrip':
    # Kind, width - 1, height - 1, alignment and colours, three option bytes,
    # then the lengths of the comment, XMP (in fours), Exif and ICC blocks.
    pixels = bytes((i * 37 + 11) & 0xFF for i in range(192))
    packet = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
              b'<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="3"/>'
              b'</rdf:RDF></x:xmpmeta>')
    packet += b' ' * (-len(packet) % 4)
    for i in range(len(defaults)):
        for kind in range(10):
            put(i, bytes([kind, 15, 9, 0xF1, 90, 0x60, 0, 0, 0, 0, 0]) + pixels)
        put(i, bytes([3, 7, 5, 0, 75, 0, 0, 5, len(packet) // 4, 0, 0]) + b'hello' + packet + pixels)
else:
    name = target[len('fuzz_'):]
    for top in ('tests/app/fuzz/seeds', 'tests/crashers'):
        folder = os.path.join(root, top, name)
        for f in (os.listdir(folder) if os.path.isdir(folder) else []):
            write(open(os.path.join(folder, f), 'rb').read())
EOF
}

# One target on one family for its whole budget; writes "executions findings" to $dir/summary.
run_one() {
  local family=$1 target=$2 extensions=$3 dir=$4
  local exe
  exe=$(exe_of "$target")
  local limits=(-rss_limit_mb=2048)
  # The target at default limits must keep to the replay's memory cap.
  [ "$target" = fuzz_limits ] && limits=(-rss_limit_mb=1024 -malloc_limit_mb=512)
  # The large seeds of these targets (crashers of the time a text takes) would
  # make every input as long: the runs keep to short texts.
  case $target in fuzz_preset | fuzz_template | fuzz_legacy_script) limits+=(-max_len=16384) ;; esac
  mkdir -p "$dir/corpus" "$dir/findings"
  local execs=0 start=$SECONDS left=$seconds round=0
  while [ "$left" -gt 0 ]; do
    round=$((round + 1))
    BRIMSEL_FUZZ_EXTENSIONS=$extensions TMPDIR=$dir QT_QPA_PLATFORM=offscreen \
      ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 LSAN_OPTIONS=suppressions=$root/tests/lib/fuzz/lsan.supp \
      taskset -c "$cpuset" "$exe" "${limits[@]}" -max_total_time="$left" -timeout=60 -report_slow_units=60 \
        -print_final_stats=1 -artifact_prefix="$dir/findings/" \
        "$dir/corpus" "$dir/seeds" >"$dir/log.$round" 2>&1 || true
    local n
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.$round" | tail -1)
    [ -n "$n" ] || n=$(grep -o '^#[0-9]*' "$dir/log.$round" | tail -1 | tr -d '#')
    execs=$((execs + ${n:-0}))
    # A seed that fails at once would end every restart: the rest of the run goes on without it.
    for f in "$dir"/findings/*; do
      [ -e "$f" ] && rm -f "$dir/seeds/${f##*-}" "$dir/corpus/${f##*-}"
    done
    left=$((seconds - (SECONDS - start)))
  done
  local found
  found=$(find "$dir/findings" -type f ! -name 'slow-unit-*' | wc -l)
  echo "$execs $found" >"$dir/summary"
}

mkdir -p "$out"
if [ "$report" = 0 ]; then
  runs=0
  for t in $targets; do runs=$((runs + $(chosen_table "$t" | grep -c .))); done
  echo "fuzzing $runs runs of [$targets], ${seconds}s each, $parallel at a time on cores $cpuset; output in $out" >&2
  jobs_running=0
  for t in $targets; do
    while IFS=$'\t' read -r family defaults every; do
      [ -n "$family" ] || continue
      rm -rf "$out/$family/$t/seeds" "$out/$family/$t/summary"
      seed "$t" "$family" "$defaults" "$every" "$out/$family/$t/seeds"
      run_one "$family" "$t" "$defaults" "$out/$family/$t" &
      jobs_running=$((jobs_running + 1))
      if [ "$jobs_running" -ge "$parallel" ]; then
        wait -n || true
        jobs_running=$((jobs_running - 1))
      fi
    done <<<"$(chosen_table "$t")"
  done
  wait
fi

printf '\n%-14s %-18s %8s %12s %9s\n' family target formats executions findings
total=0
for t in $targets; do
  while IFS=$'\t' read -r family defaults every; do
    [ -n "$family" ] || continue
    nf=$(awk -F, '{ print NF }' <<<"$defaults")
    read -r execs found <"$out/$family/$t/summary" || { execs=0; found=0; }
    total=$((total + execs))
    printf '%-14s %-18s %8d %12d %9d\n' "$family" "$t" "$nf" "$execs" "$found"
  done <<<"$(chosen_table "$t")"
done
printf '%-14s %-18s %8s %12d\n' total "" "" "$total"
findings=$(find "$out" -path '*/findings/*' -type f ! -name 'slow-unit-*')
[ -z "$findings" ] || { printf 'finding: %s\n' $findings; exit 1; }
