#!/usr/bin/python3
# Prints a PSD's merged image as PPM (RGB) on standard output through
# psd-tools, and writes its layers ("name channels width height") to the
# file named second.
import sys

from psd_tools import PSDImage

psd = PSDImage.open(sys.argv[1])
lines = []
for layer in psd:
    channels = len(layer._record.channel_info)
    lines.append("%s %d %d %d\n" % (layer.name, channels, layer.width, layer.height))
with open(sys.argv[2], "w") as out:
    out.write("".join(lines))
psd.topil().convert("RGB").save(sys.stdout.buffer, "PPM")
