#!/bin/sh
# ImageMagick's nearest equivalents of our oil paint and crystallize on bench_effects' 12 MP picture, at one thread
# and at all processors: -paint 3 and a Voronoi fill (-sparse-color Voronoi) from one point per square of STEP pixels
# (default 200: 300 points; its cost grows with the number of points, so a crystallize-sized grid is out of reach).
set -e
step=${STEP:-200}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$(dirname "$0")/make_effects_image.py" "$dir/in.ppm" "$step" > "$dir/points.txt"
for threads in 1 "$(nproc)"; do
  /usr/bin/time -f "paint 3, $threads threads: %e s wall, %U s user" \
    /usr/bin/convert -limit thread "$threads" "$dir/in.ppm" -paint 3 "$dir/paint.ppm"
  /usr/bin/time -f "voronoi, $(wc -w < "$dir/points.txt") words, $threads threads: %e s wall, %U s user" \
    /usr/bin/convert -limit thread "$threads" "$dir/in.ppm" -sparse-color Voronoi "$(cat "$dir/points.txt")" "$dir/cells.ppm"
  /usr/bin/time -f "read and write alone, $threads threads: %e s wall" \
    /usr/bin/convert -limit thread "$threads" "$dir/in.ppm" "$dir/copy.ppm"
done
