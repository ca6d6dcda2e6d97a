#!/usr/bin/env python3
"""Whole-batch speed of the headless batch next to ImageMagick and libvips.

One run measures every tool on the same inputs, in turns (round robin), so
that a change of the machine's load touches all of them alike:
  - brimsel -cli (sequential batch)
  - the concurrent batch on N pool threads (bench/cli_concurrent)
  - ImageMagick convert, one process per file
  - vipsthumbnail, one process for all files
  - vips thumbnail, one process per file, N at a time
Two sets of inputs, made on first use: 100 JPEGs of 3000 x 2000 and 20 of
8660 x 5774 (50 MP), quality 92, 4:2:0 (see make_inputs). The job: longest side
1200 px, Lanczos, JPEG quality 85, 4:2:0.

Per command: wall time (median of the rounds), files per second, CPU time
(user + system of the whole process tree) and peak memory (the largest sum
of resident memory over the tree's processes, sampled every 10 ms).

Usage: bench/compare_batch.py BUILD_DIR [--work DIR] [--rounds 3]
       [--small 100] [--large 20] [--procs 8]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time


def sh(cmd, **kw):
    subprocess.run(cmd, shell=True, check=True, **kw)


def make_inputs(work, name, size, count):
    """count JPEGs of size (WxH), quality 92, 4:2:0: shifted copies of one
    plasma picture, so that every file differs and all look alike. ImageMagick
    draws the plasma at 3000 x 2000 (its resource limits refuse 50 MP);
    libvips scales it, adds grain and writes the copies."""
    folder = os.path.join(work, name)
    os.makedirs(folder, exist_ok=True)
    plasma = os.path.join(work, 'plasma.png')
    if not os.path.exists(plasma):
        sh('convert -seed 7 -size 3000x2000 plasma:fractal -blur 0x1 %s' % plasma)
    width, height = (int(v) for v in size.split('x'))
    base = os.path.join(folder, 'base.v')
    if not os.path.exists(base):
        noise = os.path.join(folder, 'noise.v')
        scaled = os.path.join(folder, 'scaled.v')
        sh('vips resize %s %s %f --vscale %f' % (plasma, scaled, width / 3000.0, height / 2000.0))
        sh('vips gaussnoise %s %d %d --sigma 4 --mean 0' % (noise, width, height))
        sh('vips add %s %s %s' % (scaled, noise, base))
        os.remove(noise)
        os.remove(scaled)
    files = []
    for i in range(1, count + 1):
        f = os.path.join(folder, 'img%03d.jpg' % i)
        if not os.path.exists(f):
            sh('vips wrap %s "%s[Q=92,subsample-mode=on,strip]" --x %d --y %d' % (base, f, i * 37, i * 11))
        files.append(f)
    listing = os.path.join(work, name + '.txt')
    with open(listing, 'w') as out:
        out.write('\n'.join(files) + '\n')
    return files, listing


def write_preset(path, out_folder):
    with open(path, 'w') as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?><Tarvel_script version="1.0" name="bench">'
                '<Resize mode="1" unit="0" width="1200" height="1200" ratio="true" orientation="false" '
                'enlarge="0" resample="7" sizeM="1" gamma_correct="false"/>'
                '<Output folder="%s" filename="{Filename}" case="0" startIndex="1" format="JPEG">'
                '<Options overwrite="0" keepMeta="false"/><JPEG quality="85" subSampling="0"/>'
                '</Output></Tarvel_script>\n' % out_folder)


def tree_rss_kb(root):
    """Resident memory of root and all its descendants, in kB."""
    children = {}
    rss = {}
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % pid) as f:
                fields = f.read().rsplit(')', 1)[1].split()
            ppid = int(fields[1])
            rss[int(pid)] = int(fields[21]) * os.sysconf('SC_PAGE_SIZE') // 1024
            children.setdefault(ppid, []).append(int(pid))
        except (OSError, IndexError, ValueError):
            continue
    total, stack = 0, [root]
    while stack:
        p = stack.pop()
        total += rss.get(p, 0)
        stack.extend(children.get(p, []))
    return total


def measure(command, cwd, status_out=None):
    """Wall seconds, CPU seconds of the tree, peak tree RSS in MB; the exit
    status is appended to status_out when given."""
    start = time.monotonic()
    proc = subprocess.Popen(['bash', '-c', command], cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], tree_rss_kb(proc.pid))
            done.wait(0.01)

    sampler = threading.Thread(target=sample)
    sampler.start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    done.set()
    sampler.join()
    err = proc.stderr.read().decode(errors='replace')
    proc.returncode = os.waitstatus_to_exitcode(status)
    if status_out is not None:
        status_out.append(proc.returncode)
    if proc.returncode != 0:
        sys.stderr.write('command failed (%d): %s\n%s\n' % (proc.returncode, command, err[-2000:]))
    return wall, usage.ru_utime + usage.ru_stime, peak[0] / 1024.0


def check_outputs(folders, reference):
    """Size of each tool's first outputs and its PSNR against ImageMagick's."""
    lines = []
    names = sorted(os.listdir(reference))[:3]
    for label, folder in folders:
        for name in names:
            out = os.path.join(folder, name)
            if not os.path.exists(out):
                lines.append('  %-24s %s missing' % (label, name))
                continue
            size = subprocess.run(['identify', '-format', '%wx%h', out], capture_output=True, text=True).stdout
            psnr = subprocess.run(['compare', '-metric', 'PSNR', out, os.path.join(reference, name), 'null:'],
                                  capture_output=True, text=True).stderr.strip()
            lines.append('  %-24s %s %s, %s dB against ImageMagick' % (label, name, size, psnr))
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('--work', default='/tmp/brimsel-bench-batch')
    ap.add_argument('--rounds', type=int, default=3)
    ap.add_argument('--small', type=int, default=100)
    ap.add_argument('--large', type=int, default=20)
    ap.add_argument('--procs', type=int, default=8)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    brimsel = os.path.join(build, 'app', 'brimsel')
    concurrent = os.path.join(build, 'bench', 'cli_concurrent')
    for tool in (brimsel, concurrent):
        if not os.access(tool, os.X_OK):
            sys.exit('missing %s (build with -DBRIMSEL_BENCH=ON, without BRIMSEL_LIB_ONLY)' % tool)
    for tool in ('convert', 'identify', 'compare', 'vips', 'vipsthumbnail'):
        if not shutil.which(tool):
            sys.exit('missing %s' % tool)
    os.makedirs(a.work, exist_ok=True)
    sets = [('3000x2000', '3000x2000', a.small), ('50MP', '8660x5774', a.large)]
    print('load before: %s' % subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip())
    print('cores: %d, rounds: %d, processes/threads for the parallel runs: %d' % (os.cpu_count(), a.rounds, a.procs))
    for name, size, count in sets:
        files, listing = make_inputs(a.work, name, size, count)
        out = os.path.join(a.work, 'out-' + name)
        kinds = ['cli', 'cc', 'im', 'vt', 'vp']
        for k in kinds:
            os.makedirs(os.path.join(out, k), exist_ok=True)
        write_preset(os.path.join(a.work, name + '-cli.qvb'), os.path.join(out, 'cli'))
        write_preset(os.path.join(a.work, name + '-cc.qvb'), os.path.join(out, 'cc'))
        commands = [
            ('brimsel -cli (sequential)', '%s -cli %s-cli.qvb @%s' % (brimsel, name, listing)),
            ('concurrent batch, %d threads' % a.procs,
             '%s %s-cc.qvb @%s %d' % (concurrent, name, listing, a.procs)),
            ('ImageMagick convert loop',
             'while read f; do convert "$f" -filter Lanczos -resize 1200x1200 -sampling-factor 2x2 -quality 85 '
             '%s/im/$(basename "$f"); done < %s' % (out, listing)),
            ('vipsthumbnail (one process)',
             'vipsthumbnail -s 1200 -o %s/vt/%%s.jpg[Q=85] $(cat %s)' % (out, listing)),
            ('vips thumbnail, %d processes' % a.procs,
             'xargs -P %d -n 1 sh -c \'vips thumbnail "$0" %s/vp/$(basename "$0")[Q=85] 1200\' < %s'
             % (a.procs, out, listing)),
        ]
        results = {label: [] for label, _ in commands}
        for r in range(a.rounds):
            for (label, cmd), kind in zip(commands, kinds):
                # Every run writes into an empty folder.
                shutil.rmtree(os.path.join(out, kind))
                os.makedirs(os.path.join(out, kind))
                results[label].append(measure(cmd, a.work))
        print('\n%s: %d files, resized to 1200 px on the longest side' % (name, count))
        print('| command | wall | files/s | CPU | peak RSS |')
        print('|---|---:|---:|---:|---:|')
        for label, _ in commands:
            runs = results[label]
            wall = statistics.median(w for w, _, _ in runs)
            cpu = statistics.median(c for _, c, _ in runs)
            rss = max(m for _, _, m in runs)
            print('| %s | %.2f s | %.1f | %.1f s | %.0f MB |' % (label, wall, count / wall, cpu, rss))
        print('walls of every round: ' + '; '.join(
            '%s %s' % (label.split(' ')[0], ' '.join('%.2f' % w for w, _, _ in results[label]))
            for label, _ in commands))
        for line in check_outputs([('brimsel -cli', os.path.join(out, 'cli')),
                                   ('concurrent', os.path.join(out, 'cc')),
                                   ('vipsthumbnail', os.path.join(out, 'vt')),
                                   ('vips thumbnail', os.path.join(out, 'vp'))], os.path.join(out, 'im')):
            print(line)
    print('load after: %s' % subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip())


if __name__ == '__main__':
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    main()
