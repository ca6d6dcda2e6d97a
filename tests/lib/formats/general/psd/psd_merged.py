#!/usr/bin/python3
# Prints a PSD's merged image as PPM (RGB) on standard output through
# psd-tools, and writes its layers ("name channels width height") to the
# file named second; with a third argument (a name holding %d), each layer's
# pixels as RGBA PAM to that file, numbered from 0.
import sys

from psd_tools import PSDImage

psd = PSDImage.open(sys.argv[1])
lines = []
for index, layer in enumerate(psd):
    channels = len(layer._record.channel_info)
    lines.append("%s %d %d %d\n" % (layer.name, channels, layer.width, layer.height))
    if len(sys.argv) > 3:
        rgba = layer.topil().convert("RGBA")
        with open(sys.argv[3] % index, "wb") as pam:
            pam.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % rgba.size)
            pam.write(rgba.tobytes())
with open(sys.argv[2], "w") as out:
    out.write("".join(lines))
psd.topil().convert("RGB").save(sys.stdout.buffer, "PPM")
