#!/usr/bin/env python3
"""brimsel -cli against vipsthumbnail, as ratios, case by case.

Each case runs the two programs in pairs on the same inputs and the same
cores (taskset), alternating which one goes first, and prints the medians and
the ratios brimsel / vipsthumbnail of wall time, processor time (user +
system) and peak resident memory. brimsel also runs on one thread, so the
processor time of the threaded run can be set against it.

Cases (inputs made on first use, see compare_batch.make_inputs):
  6mp      24 JPEGs of 3000 x 2000 to 1200 px, Lanczos, quality 85, our default JPEG settings
  6mp-vips the same with the settings libvips uses (4:2:0, integer DCT, standard Huffman tables)
  6mp-200  200 such JPEGs, default settings
  50mp     8 JPEGs of 8660 x 5774 to 1200 px
  100mp    one JPEG of 12248 x 8166 halved (6124 px), quality 85
  png      24 PNGs of 3000 x 2000 to 1200 px PNG (zlib level 6 on both sides)
  rotate   one JPEG of 12240 x 8160 turned by 90 and saved as JPEG, our default settings (quality 85,
           4:4:4, optimised Huffman tables) against `vips rot` with optimised coding, 4:4:4
  webp     30 JPEGs of 4240 x 2832 (12 MP) to 2000 px WebP, quality 75 on both sides
  tiff16   8 uncompressed 16-bit RGB TIFFs of 3000 x 2000 to 1200 px JPEG
A road for each kind of job, at settings matched to its peer's (JPEG quality 85, 4:2:0,
optimised tables, integer transform; PNG level 6 with every filter):
  6mp-q     24 JPEGs of 3000 x 2000 to 1200 px JPEG, against vipsthumbnail
  tiff      24 JPEGs of 3000 x 2000 to TIFF, our default coding (LZW with the
            predictor), against `vips copy` per file with LZW and the predictor;
            also prints the total size of the files
  tiff16-12 20 uncompressed 16-bit RGB TIFFs of 4240 x 2832 to 1200 px JPEG
  rotate-q  one JPEG of 12240 x 8160 turned by 90, against `vips rot`
  png-4mp   40 PNGs of 2448 x 1632 to 1600 px PNG, against vipsthumbnail
With --base BIN a second brimsel (an earlier build) runs in the same rounds.

Usage: bench/vips_ratios.py BUILD_DIR [--work DIR] [--rounds 5] [--cpus 0-3] [--cases 6mp,50mp,...]
                            [--base OTHER_BRIMSEL]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_batch import make_inputs, measure, sh  # noqa: E402

DEFAULT_JPEG = '<JPEG quality="85" DCTMethod="2" subSampling="2" optimizeHuffman="true"/>'
VIPS_LIKE_JPEG = '<JPEG quality="85" DCTMethod="0" subSampling="0" optimizeHuffman="false"/>'
# The settings matched to libvips's: 4:2:0 (its choice at quality 85), optimised tables, integer transform.
MATCHED_JPEG = '<JPEG quality="85" DCTMethod="0" subSampling="0" optimizeHuffman="true"/>'
MATCHED_VIPS_JPEG = '[Q=85,optimize-coding]'


def write_preset(path, out_folder, size, fmt, options):
    with open(path, 'w') as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?><Tarvel_script version="1.0" name="bench">'
                '<Resize mode="1" unit="0" width="%d" height="%d" ratio="true" orientation="false" '
                'enlarge="0" resample="7" sizeM="1" gamma_correct="false"/>'
                '<Output folder="%s" filename="{Filename}" case="0" startIndex="1" format="%s">'
                '<Options overwrite="0" keepMeta="false"/>%s</Output></Tarvel_script>\n'
                % (size, size, out_folder, fmt, options))


def write_rotate_preset(path, out_folder, options=DEFAULT_JPEG):
    with open(path, 'w') as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?><Tarvel_script version="1.0" name="bench">'
                '<Rotate angle="90"/>'
                '<Output folder="%s" filename="{Filename}" case="0" startIndex="1" format="JPEG">'
                '<Options overwrite="0" keepMeta="false"/>%s</Output></Tarvel_script>\n'
                % (out_folder, options))


def write_convert_preset(path, out_folder, fmt):
    """No action: the input as it is, in the output format's default coding."""
    with open(path, 'w') as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?><Tarvel_script version="1.0" name="bench">'
                '<Output folder="%s" filename="{Filename}" case="0" startIndex="1" format="%s">'
                '<Options overwrite="0" keepMeta="false"/></Output></Tarvel_script>\n' % (out_folder, fmt))


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder)) if os.path.isdir(folder) else 0


def converted_inputs(work, jpegs, name, ext, make):
    """The JPEGs converted once by `make(source, target)` into work/NAME, and a list file of them."""
    folder = os.path.join(work, name)
    os.makedirs(folder, exist_ok=True)
    files = []
    for f in jpegs:
        out = os.path.join(folder, os.path.basename(f)[:-4] + ext)
        if not os.path.exists(out):
            make(f, out)
        files.append(out)
    listing = os.path.join(work, name + '.txt')
    with open(listing, 'w') as o:
        o.write('\n'.join(files) + '\n')
    return files, listing


def tiff16_inputs(work, jpegs, name='tiff16'):
    def make(f, out):
        wide = os.path.join(os.path.dirname(out), 'wide.v')
        sh('vips linear %s %s 257 0' % (f, wide))
        sh('vips cast %s "%s[compression=none]" ushort' % (wide, out))
        os.remove(wide)
    return converted_inputs(work, jpegs, name, '.tif', make)


def png_inputs(work, jpegs, name='png'):
    return converted_inputs(work, jpegs, name, '.png',
                            lambda f, out: sh('vips copy %s "%s[compression=6]"' % (f, out)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('--work', default='/tmp/brimsel-bench-ratios')
    ap.add_argument('--rounds', type=int, default=5)
    ap.add_argument('--cpus', default='', help='taskset list for both programs, e.g. 0-3')
    ap.add_argument('--cases', default='6mp,6mp-vips,50mp,100mp')
    ap.add_argument('--base', default='', help='an earlier brimsel to run in the same rounds')
    a = ap.parse_args()
    brimsel = os.path.join(os.path.abspath(a.build), 'app', 'brimsel')
    if not os.access(brimsel, os.X_OK):
        sys.exit('missing %s' % brimsel)
    for tool in ('vips', 'vipsthumbnail', 'convert'):
        if not shutil.which(tool):
            sys.exit('missing %s' % tool)
    os.makedirs(a.work, exist_ok=True)
    pin = 'taskset -c %s ' % a.cpus if a.cpus else ''
    print('load before: %s' % subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip())
    print('rounds: %d, cores: %s' % (a.rounds, a.cpus or 'all %d' % os.cpu_count()))

    base = os.path.abspath(a.base) if a.base else ''
    for case in a.cases.split(','):
        out = os.path.join(a.work, 'out-' + case)
        preset = os.path.join(a.work, case + '.qvb')
        ref = 'vipsthumbnail'
        size = 1200
        if case in ('6mp', '6mp-vips', 'png', '6mp-q', 'tiff'):
            files, listing = make_inputs(a.work, '3000x2000', '3000x2000', 24)
        elif case == 'tiff16':
            files, listing = make_inputs(a.work, '3000x2000', '3000x2000', 8)
            files, listing = tiff16_inputs(a.work, files)
        elif case == 'tiff16-12':
            files, listing = make_inputs(a.work, '12MP', '4240x2832', 20)
            files, listing = tiff16_inputs(a.work, files, 'tiff16-12')
        elif case in ('rotate', 'rotate-q'):
            files, listing = make_inputs(a.work, '100MP-rotate', '12240x8160', 1)
        elif case == 'webp':
            files, listing = make_inputs(a.work, '12MP', '4240x2832', 30)
        elif case == 'png-4mp':
            files, listing = make_inputs(a.work, '4MP', '2448x1632', 40)
            files, listing = png_inputs(a.work, files, 'png-4mp')
        elif case == '6mp-200':
            files, listing = make_inputs(a.work, '3000x2000', '3000x2000', 200)
        elif case == '50mp':
            files, listing = make_inputs(a.work, '50MP', '8660x5774', 8)
        elif case == '100mp':
            files, listing = make_inputs(a.work, '100MP', '12248x8166', 1)
        else:
            sys.exit('unknown case %s' % case)
        if case == 'png':
            files, listing = png_inputs(a.work, files)
        if case == 'rotate':
            ref = 'vips rot'
            write_rotate_preset(preset, os.path.join(out, 'b'))
            vips = '%svips rot %s "%s/v/out.jpg[Q=85,optimize-coding,subsample-mode=off]" d90' % (pin, files[0], out)
        elif case == 'rotate-q':
            ref = 'vips rot'
            write_rotate_preset(preset, os.path.join(out, 'b'), MATCHED_JPEG)
            vips = '%svips rot %s "%s/v/out.jpg%s" d90' % (pin, files[0], out, MATCHED_VIPS_JPEG)
        elif case == 'tiff':
            ref = 'vips copy'
            write_convert_preset(preset, os.path.join(out, 'b'), 'TIFF')
            vips = ('for f in $(cat %s); do %svips copy $f "%s/v/$(basename $f .jpg).tif'
                    '[compression=lzw,predictor=horizontal]"; done' % (listing, pin, out))
        else:
            size = 6124 if case == '100mp' else 2000 if case == 'webp' else 1600 if case == 'png-4mp' else 1200
            fmt = 'PNG' if case in ('png', 'png-4mp') else 'WEBP' if case == 'webp' else 'JPEG'
            options = ('<PNG level="6"/>' if case == 'png' else '<PNG level="6" filter="5"/>' if case == 'png-4mp'
                       else VIPS_LIKE_JPEG if case == '6mp-vips' else '<WEBP quality="75"/>' if case == 'webp'
                       else MATCHED_JPEG if case in ('6mp-q', 'tiff16-12') else DEFAULT_JPEG)
            vips_out = ('%s.png[compression=6]' if case == 'png' else '%s.png[compression=6,filter=all]'
                        if case == 'png-4mp' else '%s.webp[Q=75]' if case == 'webp'
                        else '%s.jpg' + MATCHED_VIPS_JPEG if case in ('6mp-q', 'tiff16-12') else '%s.jpg[Q=85]')
            write_preset(preset, os.path.join(out, 'b'), size, fmt, options)
            vips = '%svipsthumbnail -s %d -o "%s/v/%s" $(cat %s)' % (pin, size, out, vips_out, listing)
        commands = {
            'brimsel': '%s%s -cli %s @%s' % (pin, brimsel, preset, listing),
            'brimsel 1 thread': 'OMP_NUM_THREADS=1 %s%s -cli %s @%s' % (pin, brimsel, preset, listing),
            ref: vips,
        }
        folders = {'brimsel': 'b', 'brimsel 1 thread': 'b', ref: 'v'}
        if base:
            commands['brimsel before'] = '%s%s -cli %s @%s' % (pin, base, preset, listing)
            folders['brimsel before'] = 'b'
        results = {k: [] for k in commands}
        sizes = {}
        order = list(commands)
        for r in range(a.rounds):
            # Alternate who goes first, so a change of load falls on both.
            for k in (order if r % 2 == 0 else order[::-1]):
                shutil.rmtree(os.path.join(out, folders[k]), ignore_errors=True)
                os.makedirs(os.path.join(out, folders[k]))
                results[k].append(measure(commands[k], a.work))
                sizes[k] = folder_bytes(os.path.join(out, folders[k]))
        med = {k: (statistics.median(w for w, _, _ in v), statistics.median(c for _, c, _ in v),
                   max(m for _, _, m in v)) for k, v in results.items()}
        print('\n%s: %d files' % (case, len(files)))
        print('| program | wall | processor | peak RSS | output bytes |')
        print('|---|---:|---:|---:|---:|')
        for k in commands:
            print('| %s | %.2f s | %.2f s | %.0f MB | %d |' % ((k,) + med[k] + (sizes.get(k, 0),)))
        b, v, one = med['brimsel'], med[ref], med['brimsel 1 thread']
        print('ratio brimsel / %s: wall %.2f, processor %.2f, peak memory %.2f'
              % (ref, b[0] / v[0], b[1] / v[1], b[2] / v[2]))
        print('ratio brimsel processor / its processor on one thread: %.2f' % (b[1] / one[1]))
        if base:
            w = med['brimsel before']
            print('ratio before / %s: wall %.2f, processor %.2f, peak memory %.2f'
                  % (ref, w[0] / v[0], w[1] / v[1], w[2] / v[2]))
    print('\nload after: %s' % subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip())


if __name__ == '__main__':
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    main()
