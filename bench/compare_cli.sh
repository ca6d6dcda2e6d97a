#!/bin/bash
# Whole-batch speed of the headless batch next to ImageMagick and libvips:
# resize to 1600 px on the longest side with Lanczos, JPEG quality 85, over
# N 12-megapixel JPEGs made by ImageMagick.
# Usage: bench/compare_cli.sh <build dir> [N=100] [work dir]
set -e
build=$(cd "${1:?build dir}" && pwd)
n=${2:-100}
work=${3:-/tmp/brimsel-bench-cli}
brimsel="$build/app/brimsel"
concurrent="$build/bench/cli_concurrent"
mkdir -p "$work/in"
cd "$work"

# One plasma picture, then cheap shifted copies so that every file differs.
[ -f base.png ] || convert -seed 7 -size 4000x3000 plasma:fractal -blur 0x1 base.png
for i in $(seq 1 "$n"); do
  f=$(printf 'in/img%03d.jpg' "$i")
  [ -f "$f" ] || convert base.png -roll +$((i * 37))+$((i * 11)) -quality 92 "$f"
done
ls "$PWD"/in/img*.jpg | head -n "$n" > list.txt

cat > preset.qvb <<XML
<?xml version="1.0" encoding="UTF-8"?><Tarvel_script version="1.0" name="bench">
    <Resize mode="1" unit="0" width="1600" height="1600" ratio="true" orientation="false" enlarge="0" resample="7" sizeM="1" gamma_correct="false"/>
    <Output folder="$work/out/cli" filename="{Filename}" case="0" startIndex="1" format="JPEG">
        <Options overwrite="0" keepMeta="false"/>
        <JPEG quality="85"/>
    </Output>
</Tarvel_script>
XML
sed "s|out/cli|out/cc|" preset.qvb > preset_cc.qvb
mkdir -p out/cli out/cc out/im out/mog out/vips

cli="$brimsel -cli preset.qvb @list.txt"
cc="$concurrent preset_cc.qvb @list.txt $(nproc)"
im="bash -c 'for f in \$(cat list.txt); do convert \$f -filter Lanczos -resize 1600x1600 -quality 85 out/im/\$(basename \$f); done'"
mog="bash -c 'mogrify -path out/mog -filter Lanczos -resize 1600x1600 -quality 85 \$(cat list.txt)'"
vips="bash -c 'for f in \$(cat list.txt); do vips thumbnail \$f out/vips/\$(basename \$f)[Q=85] 1600; done'"
cmds=("$cli")
[ -x "$concurrent" ] && cmds+=("$cc")
cmds+=("$im" "$mog" "$vips")

uptime
echo "files: $n, cores: $(nproc)"
hyperfine --warmup 1 --runs 3 --export-json hyperfine.json "${cmds[@]}" >/dev/null 2>&1
python3 - "$n" <<'PY'
import json, sys
n = int(sys.argv[1])
for r in json.load(open('hyperfine.json'))['results']:
    print('%8.2f s  %6.1f files/s  %s' % (r['median'], n / r['median'], r['command']))
PY
for c in "${cmds[@]}"; do
  kb=$(bash -c "/usr/bin/time -v $c" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {print $2}')
  echo "peak RSS ${kb// /} kB  $c"
done
# The concurrent batch on 1, 2, 4 and all cores, for the speed-up per core.
if [ -x "$concurrent" ]; then
  for k in 1 2 4 $(nproc); do
    /usr/bin/time -f %e -o time.txt $concurrent preset_cc.qvb @list.txt $k >/dev/null 2>&1
    echo "concurrent $k core(s): $(cat time.txt) s"
  done
fi
uptime
