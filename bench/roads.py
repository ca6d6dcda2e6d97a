#!/usr/bin/env python3
"""Every road of the headless batch against its strongest peer, on the same cores.

Each road is run by `brimsel -cli` (its inputs several at once, on every core
of --cpus) and by libvips and ImageMagick, each both as one process (its own
threads on all the cores) and as N processes at one thread each, N being the
number of cores in --cpus. Every command of a road runs once per round, the
order turned round each round, all pinned with taskset to the same cores.

Per road it prints each command's median wall time, processor time (user +
system of the process tree) and peak resident memory (the largest sum over
the tree, sampled every 10 ms), then one line: the ratio of our median wall
time to the best peer's, and our peak memory against the lowest peak of
libvips's ways. The last table gathers those lines.

Roads (inputs made on first use in --work):
  resize     24 JPEGs of 3000 x 2000 to 1200 px JPEG (quality 85, 4:2:0, optimised tables)
  many       200 JPEGs of 4240 x 2832 (12 MP) to 1200 px JPEG
  webp       30 JPEGs of 12 MP to 2000 px WebP, quality 75
  png        40 PNGs of 2448 x 1632 to 1600 px PNG (zlib level 6, every filter)
  rgba       24 RGBA PNGs of 3000 x 2000 to 1200 px PNG
  tiff       24 JPEGs of 3000 x 2000 to TIFF, LZW with the predictor
  tiff16     20 uncompressed 16-bit RGB TIFFs of 12 MP to 1200 px JPEG
  pages      a TIFF of 40 pages of 2448 x 1632 (LZW), every page to 1200 px JPEG
  turn       one JPEG of 12240 x 8160 (100 MP) turned by 90 to JPEG
  huge       one JPEG of 24000 x 16000 (384 MP) to 1200 px JPEG
  gif40      an animated GIF of 40 frames of 640 x 480, every frame to PNG
  gif80      the same with 80 frames (our ratio of 80 to 40 frames is printed)
  start      one 256 x 256 PNG to JPEG, a process started for it (30 runs a round, the two programs
             taking turns run by run; ImageMagick's convert only)

Usage: bench/roads.py BUILD_DIR [--work DIR] [--rounds 3] [--cpus 11-14] [--roads resize,png,...]
"""
import argparse
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_batch import make_inputs, measure, sh  # noqa: E402
from vips_ratios import converted_inputs, png_inputs, tiff16_inputs  # noqa: E402

CONVERT = '/usr/bin/convert'
JPEG_OPTIONS = '<JPEG quality="85" DCTMethod="0" subSampling="0" optimizeHuffman="true"/>'
VIPS_JPEG = '[Q=85,optimize-coding]'
IM_JPEG = '-quality 85 -sampling-factor 2x2 -define jpeg:optimize-coding=true'
# The start road's runs a round, each program's runs alternating with the
# other's, and the name of the result both write.
START_RUNS = 30
START_RESULT = 'small.jpg'
ALL_ROADS = 'resize,many,webp,png,rgba,tiff,tiff16,pages,turn,huge,gif40,gif80,start'


def cpu_count(cpus):
    n = 0
    for part in cpus.split(','):
        a, _, b = part.partition('-')
        n += int(b or a) - int(a) + 1
    return n


def preset(path, out, actions, fmt, options='', extra=''):
    with open(path, 'w') as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?><Tarvel_script version="1.0" name="roads">%s'
                '<Output folder="%s" filename="{Filename}" case="0" startIndex="1" format="%s">'
                '<Options overwrite="0" keepMeta="false"%s/>%s</Output></Tarvel_script>\n'
                % (actions, out, fmt, extra, options))


def resize_action(size):
    return ('<Resize mode="1" unit="0" width="%d" height="%d" ratio="true" orientation="false" enlarge="0" '
            'resample="7" sizeM="1" gamma_correct="false"/>' % (size, size))


def listing_of(work, name, files):
    path = os.path.join(work, name + '.list')
    with open(path, 'w') as f:
        f.write('\n'.join(files) + '\n')
    return path


def in_chunks(n, listing, files, command):
    """command run on the files in n chunks at once, one process each."""
    per = max(1, math.ceil(len(files) / n))
    return 'xargs -P %d -n %d %s < %s' % (n, per, command, listing)


def rgba_inputs(work, jpegs):
    def make(f, out):
        sh('vips bandjoin_const %s %s.v 200' % (f, out))
        sh('vips copy %s.v "%s[compression=6]"' % (out, out))
        os.remove(out + '.v')
    return converted_inputs(work, jpegs, 'rgba', '.png', make)


def pages_input(work, jpegs):
    out = os.path.join(work, 'pages.tif')
    if not os.path.exists(out):
        sh('vips arrayjoin "%s" %s.v --across 1' % (' '.join(jpegs), out))
        sh('vips copy %s.v "%s[compression=lzw,predictor=horizontal,page-height=1632]"' % (out, out))
        os.remove(out + '.v')
    return out


def gif_input(work, frames):
    out = os.path.join(work, 'anim%d.gif' % frames)
    if not os.path.exists(out):
        rolls = ' '.join(r'\( -clone 0 -roll +%d+%d \)' % (i * 7, i * 3) for i in range(1, frames))
        sh('%s -seed 5 -size 640x480 plasma:fractal -delay 5 %s -layers optimize %s' % (CONVERT, rolls, out))
    return out


def road(name, work, out, brimsel, n, pin):
    """Inputs, our command and the peers' commands of one road: (count, ours, {peer: command})."""
    vt = 'env VIPS_CONCURRENCY=1 ' + pin + 'vipsthumbnail'
    im1 = 'env MAGICK_THREAD_LIMIT=1 ' + pin
    q = os.path.join(work, name + '.qvb')
    o = lambda k: os.path.join(out, k)  # noqa: E731
    peers = {}
    if name in ('resize', 'many', 'webp', 'tiff', 'tiff16', 'png', 'rgba'):
        if name in ('resize', 'tiff', 'rgba'):
            files, listing = make_inputs(work, '3000x2000', '3000x2000', 24)
        elif name == 'many':
            files, listing = make_inputs(work, '12MP', '4240x2832', 200)
        elif name == 'webp':
            files, listing = make_inputs(work, '12MP', '4240x2832', 30)
        elif name == 'tiff16':
            files, listing = make_inputs(work, '12MP', '4240x2832', 20)
            files, listing = tiff16_inputs(work, files, 'tiff16-12')
        else:
            files, listing = make_inputs(work, '4MP', '2448x1632', 40)
            files, listing = png_inputs(work, files, 'png-4mp')
        if name == 'rgba':
            files, listing = rgba_inputs(work, files)
        size = {'webp': 2000, 'png': 1600}.get(name, 1200)
        jpeg_in = name in ('resize', 'many', 'webp', 'tiff')
        if name == 'tiff':
            preset(q, o('b'), '', 'TIFF')
            vips_one = ('for f in $(cat %s); do %svips copy $f "%s/$(basename $f .jpg).tif'
                        '[compression=lzw,predictor=horizontal]"; done' % (listing, pin, o('v1')))
            peers['libvips, one process a file'] = vips_one
            peers['libvips, %d at once' % n] = in_chunks(
                n, listing, files, 'sh -c \'for f; do VIPS_CONCURRENCY=1 %svips copy $f "%s/$(basename $f .jpg).tif'
                '[compression=lzw,predictor=horizontal]"; done\' -' % (pin, o('vn')))
            peers['ImageMagick, one process'] = '%smogrify -path %s -format tif -compress lzw -define tiff:predictor=2 %s' % (
                pin, o('m1'), ' '.join(files))
            peers['ImageMagick, %d at once' % n] = in_chunks(
                n, listing, files, '%smogrify -limit thread 1 -path %s -format tif -compress lzw -define tiff:predictor=2'
                % (im1, o('mn')))
            return len(files), '%s%s -cli %s @%s' % (pin, brimsel, q, listing), peers
        fmt, ours_opt, vext, imfmt, imopt = {
            'webp': ('WEBP', '<WEBP quality="75"/>', '.webp[Q=75]', 'webp', '-quality 75'),
            'png': ('PNG', '<PNG level="6" filter="5"/>', '.png[compression=6,filter=all]', 'png',
                    '-define png:compression-level=6'),
            'rgba': ('PNG', '<PNG level="6" filter="5"/>', '.png[compression=6,filter=all]', 'png',
                     '-define png:compression-level=6'),
        }.get(name, ('JPEG', JPEG_OPTIONS, '.jpg' + VIPS_JPEG, 'jpg', IM_JPEG))
        preset(q, o('b'), resize_action(size), fmt, ours_opt)
        peers['libvips, one process'] = '%svipsthumbnail -s %d -o "%s/%%s%s" $(cat %s)' % (
            pin, size, o('v1'), vext, listing)
        peers['libvips, %d at once' % n] = in_chunks(n, listing, files, '%s -s %d -o "%s/%%s%s"' % (vt, size, o('vn'), vext))
        hint = '-define jpeg:size=%dx%d ' % (2 * size, 2 * size) if jpeg_in else ''
        im = '-path %%s -format %s %s-filter Lanczos -resize %dx%d %s' % (imfmt, hint, size, size, imopt)
        peers['ImageMagick, one process'] = '%smogrify %s %s' % (pin, im % o('m1'), ' '.join(files))
        peers['ImageMagick, %d at once' % n] = in_chunks(n, listing, files, '%smogrify -limit thread 1 %s' % (im1, im % o('mn')))
        return len(files), '%s%s -cli %s @%s' % (pin, brimsel, q, listing), peers
    if name == 'pages':
        files, _ = make_inputs(work, '4MP', '2448x1632', 40)
        tif = pages_input(work, files)
        preset(q, o('b'), resize_action(1200), 'JPEG', JPEG_OPTIONS, ' allPages="true"')
        pages = ' '.join('"%s[page=%d]"' % (tif, i) for i in range(40))
        peers['libvips, one process'] = '%svipsthumbnail -s 1200 -o "%s/%%s.jpg%s" %s' % (pin, o('v1'), VIPS_JPEG, pages)
        peers['libvips, %d at once' % n] = ('seq 0 39 | xargs -P %d -n %d sh -c \'for p; do VIPS_CONCURRENCY=1 '
                                            '%svipsthumbnail -s 1200 -o "%s/p$p.jpg%s" "%s[page=$p]"; done\' -'
                                            % (n, math.ceil(40 / n), pin, o('vn'), VIPS_JPEG, tif))
        peers['ImageMagick, one process'] = '%s%s %s -filter Lanczos -resize 1200x1200 %s %s/p%%02d.jpg' % (
            pin, CONVERT, tif, IM_JPEG, o('m1'))
        return 40, '%s%s -cli %s %s' % (pin, brimsel, q, tif), peers
    if name in ('turn', 'huge'):
        files, listing = (make_inputs(work, '100MP-rotate', '12240x8160', 1) if name == 'turn'
                          else make_inputs(work, '400MP', '24000x16000', 1))
        if name == 'turn':
            preset(q, o('b'), '<Rotate angle="90"/>', 'JPEG', JPEG_OPTIONS)
            peers['libvips, one process'] = '%svips rot %s "%s/t.jpg%s" d90' % (pin, files[0], o('v1'), VIPS_JPEG)
            peers['ImageMagick, one process'] = '%s%s %s -rotate 90 %s %s/t.jpg' % (pin, CONVERT, files[0], IM_JPEG, o('m1'))
        else:
            preset(q, o('b'), resize_action(1200), 'JPEG', JPEG_OPTIONS)
            peers['libvips, one process'] = '%svipsthumbnail -s 1200 -o "%s/%%s.jpg%s" %s' % (pin, o('v1'), VIPS_JPEG, files[0])
            peers['ImageMagick, one process'] = ('%s%s -define jpeg:size=2400x2400 %s -filter Lanczos -resize 1200x1200 %s %s/h.jpg'
                                                 % (pin, CONVERT, files[0], IM_JPEG, o('m1')))
        return 1, '%s%s -cli %s %s' % (pin, brimsel, q, files[0]), peers
    if name in ('gif40', 'gif80'):
        frames = int(name[3:])
        gif = gif_input(work, frames)
        preset(q, o('b'), '', 'PNG', '<PNG level="6"/>', ' allPages="true"')
        peers['ImageMagick, one process'] = '%s%s %s -coalesce -define png:compression-level=6 %s/f%%02d.png' % (
            pin, CONVERT, gif, o('m1'))
        peers['libvips, %d at once' % n] = ('seq 0 %d | xargs -P %d -n %d sh -c \'for p; do VIPS_CONCURRENCY=1 '
                                            '%svips copy "%s[page=$p]" "%s/f$p.png[compression=6]"; done\' -'
                                            % (frames - 1, n, math.ceil(frames / n), pin, gif, o('vn')))
        return frames, '%s%s -cli %s %s' % (pin, brimsel, q, gif), peers
    if name == 'start':
        png = os.path.join(work, 'small.png')
        if not os.path.exists(png):
            sh('%s -seed 3 -size 256x256 plasma:fractal %s' % (CONVERT, png))
        preset(q, o('b'), '', 'JPEG', JPEG_OPTIONS)
        # One process a run: the runner alternates the two programs run by run
        # (see START_RUNS), and each run finds its folder there and its result,
        # START_RESULT, not.
        peers['ImageMagick convert'] = '%s%s %s %s %s' % (pin, CONVERT, png, IM_JPEG, o('m1/' + START_RESULT))
        return START_RUNS, '%s%s -cli %s %s' % (pin, brimsel, q, png), peers
    sys.exit('unknown road %s' % name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('--work', default='/tmp/brimsel-bench-roads')
    ap.add_argument('--rounds', type=int, default=3)
    ap.add_argument('--cpus', default='11-14')
    ap.add_argument('--roads', default=ALL_ROADS)
    a = ap.parse_args()
    brimsel = os.path.join(os.path.abspath(a.build), 'app', 'brimsel')
    if not os.access(brimsel, os.X_OK):
        sys.exit('missing %s' % brimsel)
    for tool in ('vips', 'vipsthumbnail', 'mogrify', CONVERT):
        if not shutil.which(tool):
            sys.exit('missing %s' % tool)
    n = cpu_count(a.cpus)
    pin = 'taskset -c %s ' % a.cpus
    os.makedirs(a.work, exist_ok=True)
    # The program's settings, folders and store of its own: its defaults.
    env = os.path.join(a.work, 'env')
    for sub in ('app', 'user', 'machine'):
        os.makedirs(os.path.join(env, sub), exist_ok=True)
    os.environ.update(BRIMSEL_APP_DIR=env + '/app', BRIMSEL_USER_CONFIG_DIR=env + '/user',
                      BRIMSEL_MACHINE_CONFIG_DIR=env + '/machine')
    print('date: %s' % time.strftime('%d %b %Y %H:%M'))
    print('machine: %d cores; pinned to %s (%d cores); rounds: %d' % (os.cpu_count(), a.cpus, n, a.rounds))
    print('load before: %s' % subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip())
    summary = []
    ours_wall = {}
    for name in a.roads.split(','):
        out = os.path.join(a.work, 'out-' + name)
        count, ours, peers = road(name, a.work, out, brimsel, n, pin)
        commands = dict([('brimsel', ours)] + list(peers.items()))
        # Each command writes into a folder of its own, emptied before each run.
        folders = {k: os.path.join(out, 'b' if k == 'brimsel' else ('v' if 'libvips' in k else 'm') +
                                   ('n' if 'at once' in k else '1')) for k in commands}
        results = {k: [] for k in commands}
        failed = set()
        order = list(commands)
        for r in range(a.rounds):
            turn = order[r % len(order):] + order[:r % len(order)]
            if name == 'start':
                # A round is the sum of START_RUNS runs of each, taken in turns.
                for k in turn:
                    shutil.rmtree(folders[k], ignore_errors=True)
                    os.makedirs(folders[k])
                runs = {k: [] for k in turn}
                for i in range(START_RUNS):
                    for k in turn[i % len(turn):] + turn[:i % len(turn)]:
                        # The result of the run before is taken away outside the timing.
                        result = os.path.join(folders[k], START_RESULT)
                        if os.path.exists(result):
                            os.remove(result)
                        status = []
                        runs[k].append(measure(commands[k], a.work, status))
                        if status[0] != 0:
                            failed.add(k)
                for k, v in runs.items():
                    results[k].append((sum(w for w, _, _ in v), sum(c for _, c, _ in v), max(m for _, _, m in v)))
                continue
            for k in turn:
                shutil.rmtree(folders[k], ignore_errors=True)
                os.makedirs(folders[k])
                status = []
                results[k].append(measure(commands[k], a.work, status))
                if status[0] != 0:
                    failed.add(k)
        med = {k: (statistics.median(w for w, _, _ in v), statistics.median(c for _, c, _ in v), max(m for _, _, m in v))
               for k, v in results.items()}
        print('\n%s: %d %s' % (name, count, 'runs a round' if name == 'start' else 'results'))
        print('| command | wall | processor | peak memory |')
        print('|---|---:|---:|---:|')
        for k in commands:
            print('| %s | %.2f s | %.2f s | %.0f MB |%s' % ((k,) + med[k] + (' failed' if k in failed else '',)))
        # A peer that refused the road (ImageMagick's size limits) does not count.
        peers = {k: v for k, v in peers.items() if k not in failed}
        best = min(peers, key=lambda k: med[k][0])
        vips = [k for k in peers if 'libvips' in k]
        low = min((med[k][2] for k in vips), default=0)
        ratio = med['brimsel'][0] / med[best][0]
        memory = ('%.0f MB against libvips\'s %.0f MB (%.2f)' % (med['brimsel'][2], low, med['brimsel'][2] / low)
                  if low and name != 'start' else '')
        print('ratio to the best peer (%s): %.2f; peak memory %s' % (best, ratio, memory or 'not compared'))
        summary.append((name, med['brimsel'][0], best, med[best][0], ratio, med['brimsel'][2], low))
        ours_wall[name] = med['brimsel'][0]
    print('\n| road | brimsel | best peer | its time | ratio | peak memory | libvips\'s lowest |')
    print('|---|---:|---|---:|---:|---:|---:|')
    for name, ours, best, theirs, ratio, mem, low in summary:
        print('| %s | %.2f s | %s | %.2f s | %.2f | %s | %s |' % (
            name, ours, best, theirs, ratio, '-' if name == 'start' else '%.0f MB' % mem,
            '%.0f MB' % low if low and name != 'start' else '-'))
    if 'gif40' in ours_wall and 'gif80' in ours_wall:
        print('brimsel, 80 frames against 40: %.2f' % (ours_wall['gif80'] / ours_wall['gif40']))
    print('load after: %s' % subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip())


if __name__ == '__main__':
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    main()
