#!/usr/bin/env bash
# A long hot-folder feed through the real window (offscreen): RATE pictures a
# second for SECONDS seconds are copied into a watched folder and converted to
# PNG as they settle. Prints the window's resident memory, open descriptors and
# threads every minute of the feed and at its end, and checks that every file
# was converted exactly once.
# Usage: bench/hot_folder_feed.sh BUILD_DIR [SECONDS] [RATE]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-600}
rate=${3:-3}
program="$build/app/brimsel"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 2; }
command -v convert >/dev/null || { echo "ImageMagick's convert is needed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brimsel-feed.XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/hot" "$work/out" "$work/home/config" "$work/home/data"

# A photo-sized picture, and a preset that resizes it into out/.
convert -size 1024x768 plasma:fractal "$work/seed.png"
cat > "$work/feed.qvb" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Tarvel_script version="1.0" name="feed">
    <Resize mode="0" unit="0" width="320" height="320" ratio="1" orientation="0" enlarge="1" resample="7" gamma_correct="false"/>
    <Output folder="$work/out" filename="{Filename}_s" format="PNG" case="0" startIndex="1">
        <Options overwrite="2" keepMeta="true" delOrg="false"/>
    </Output>
</Tarvel_script>
EOF
cat > "$work/brimsel.ini" <<EOF
[Start]
checkFreq=0
[Convert]
HotFoldersProcess=true
LoadLastScript=true
LastScript=feed.qvb
script=feed.qvb, $work/feed.qvb
[HotFolder]
folders=$work/hot
recursive=@ByteArray(\\0)
extensions=png
EOF

export QT_QPA_PLATFORM=offscreen HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
  XDG_DATA_HOME="$work/home/data" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
"$program" -ini "$work/brimsel.ini" >"$work/stdout.txt" 2>"$work/stderr.txt" &
pid=$!
sleep 5

sample() {
  local rss threads fds
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  threads=$(awk '/^Threads/ {print $2}' "/proc/$pid/status")
  fds=$(ls "/proc/$pid/fd" | wc -l)
  printf '%-28s RSS %7.1f MB   descriptors %4d   threads %3d\n' "$1" "$(echo "$rss / 1024" | bc -l)" "$fds" "$threads"
}

total=$((seconds * rate))
start=$(date +%s)
begin=$(date +%s.%N)
for ((i = 1; i <= total; i++)); do
  cp "$work/seed.png" "$work/hot/feed_$i.png"
  [ $((i % (60 * rate))) -eq 0 ] && sample "after $((i / rate / 60)) minute(s) ($i files)"
  # Paced by the clock, not by the sleeps: the copies take time too.
  wait_s=$(echo "$begin + $i / $rate - $(date +%s.%N)" | bc -l)
  if [ "$(echo "$wait_s > 0" | bc -l)" -eq 1 ]; then sleep "$wait_s"; fi
done
sample "end of feed ($total files)"
# The last files settle and convert.
for _ in $(seq 60); do
  [ "$(ls "$work/out" | wc -l)" -ge "$total" ] && break
  sleep 1
done
sample "all converted"
echo "feed of $total files took $(( $(date +%s) - start )) s"

converted=$(ls "$work/out" | wc -l)
log=$(find "$work" -name batch_convert_log.txt | head -n 1)
loads=$(grep -c ' : loaded$' "$log" || true)
failed=$(grep -c -E ' : (failed|open error|not an image)' "$log" || true)
echo "converted $converted of $total; $loads loads, $failed failed reads in the log file"
[ "$converted" -eq "$total" ] && [ "$loads" -eq "$total" ] || { echo "MISMATCH" >&2; exit 1; }
