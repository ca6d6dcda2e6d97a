#!/usr/bin/env bash
# Installs what is missing, builds the program and runs its main job: a
# headless batch over a few example images. With arguments, runs the program
# with them instead (for example no argument but "-" to open the window: use
# scripts/run.sh --window).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DBRIMSEL_TESTS=OFF
bin="$root/build/release/app/brimsel"
if [ $# -gt 0 ]; then
  if [ "$1" = "--window" ]; then
    shift
    # Without a desktop the window opens on a virtual display.
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      if command -v xvfb-run >/dev/null; then
        exec xvfb-run -a "$bin" "$@"
      fi
      echo "No display and no xvfb-run: the window has nowhere to open." >&2
      exit 2
    fi
  fi
  exec "$bin" "$@"
fi

ex="$root/build/example"
rm -rf "$ex"
mkdir -p "$ex/in" "$ex/out"
convert -size 1600x1200 gradient:skyblue-navy "$ex/in/sky.jpg"
convert logo: "$ex/in/logo.png"
convert rose: -resize 800x600 "$ex/in/rose.tif"
cat > "$ex/example.qvb" <<XML
<?xml version="1.0" encoding="UTF-8"?><Tarvel_script version="1.0" name="Example">
    <Resize mode="1" unit="0" width="640" height="640" ratio="true" orientation="false" enlarge="1" resample="7" sizeM="1" gamma_correct="false"/>
    <Output folder="$ex/out" filename="{Filename}_640" case="0" startIndex="1" format="JPEG">
        <Options overwrite="0" keepMeta="true"/>
        <JPEG quality="85"/>
    </Output>
</Tarvel_script>
XML
ls "$ex/in"/* > "$ex/list.txt"
status=0
"$bin" -cli "$ex/example.qvb" @"$ex/list.txt" || status=$?
echo "exit status $status; outputs in $ex/out:"
for f in "$ex/out"/*; do identify "$f"; done
exit $status
