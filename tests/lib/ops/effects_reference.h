#pragma once
// Plain numpy versions of the effects' formulas, written straight from their
// definitions (loops over pixels, cell by cell), for small test images.
#include <string>
#include <vector>

#include "tests/lib/ops/effects_test_util.h"
#include "tests/lib/ops/ops_test_util.h"

namespace effectsref {

const char* const kScript = R"PY(
import sys, math, numpy as np

def rect(p, i):
    return int(p[i]), int(p[i + 1]), int(p[i + 2]), int(p[i + 3])

def bilinear(q, fx, fy):
    q = q.astype(float)
    return ((q[0, 0] * (1 - fx) + q[0, 1] * fx) * (1 - fy) + (q[1, 0] * (1 - fx) + q[1, 1] * fx) * fy).astype(int)

def compute(a, h, w, c, op, p):
    o = a.copy()
    if op == 'lens':
        s = p[0]
        rx, ry, rw, rh = rect(p, 1)
        k, hw, hh = 100.0 / s, rw * 0.5, rh * 0.5
        for i in range(rh):
            for j in range(rw):
                u, v = (j - hw) * k / hw, (i - hh) * k / hh
                if u * u + v * v >= 1:
                    continue
                phi = math.acos(v)
                th = math.acos(u / math.sin(phi)) / math.pi
                x = (1 - th) * s / 100 * rw + w * (100 - s) / 100 * 0.5
                y = (1 - phi / math.pi) * s / 100 * rh + h * (100 - s) / 100 * 0.5
                X, Y = int(x), int(y)
                if X < 0 or X >= rw - 1 or Y < 0 or Y >= rh - 1:
                    continue
                o[ry + i, rx + j] = bilinear(a[ry + Y:ry + Y + 2, rx + X:rx + X + 2], x - X, y - Y)
    elif op == 'mosaic':
        d = int(p[0])
        rx, ry, rw, rh = rect(p, 1)
        for y in range(ry, ry + rh, d):
            for x in range(rx, rx + rw, d):
                ye, xe = min(y + d, ry + rh - 1), min(x + d, rx + rw - 1)
                cell = a[y:ye + 1, x:xe + 1].reshape(-1, c).astype(np.int64)
                o[y:ye + 1, x:xe + 1] = cell.sum(0) // len(cell)
    elif op == 'band':
        val, first = int(p[0]), int(p[1])
        def tdiv(n, q):
            return abs(n) // q * (1 if n >= 0 else -1)
        dx, dy = tdiv(w * 32 // 1024 * val, 100), tdiv(h * 32 // 1024 * val, 100)
        off = [(0, 0)] * c
        off[first], off[first + 1], off[first + 2] = (dx, -dy), (-dx, dy), (dx, dy)
        for y in range(h):
            for x in range(w):
                for k in range(c):
                    sx, sy = x + off[k][0], y + off[k][1]
                    o[y, x, k] = a[sy, sx, k] if 0 <= sx < w and 0 <= sy < h else 0
    elif op == 'kaleido':
        n, al = int(p[0]), p[1]
        cx, cy = w // 2, h // 2
        for i in range(h):
            for j in range(w):
                dx, dy = j - cx, i - cy
                r = math.sqrt(dx * dx + dy * dy)
                t = np.float32((math.atan2(dy, dx) - al) / math.pi * n * 0.5)
                m = np.float32(t - np.trunc(t))
                if m < 0:
                    m = np.float32(m + np.float32(1))
                f = np.float32(2) * m if m < 0.5 else np.float32(2) * (np.float32(1) - m)
                phi = float(f) + al
                sx = min(max(int(cx + r * math.cos(phi)), 0), w - 1)
                sy = min(max(int(cy + r * math.sin(phi)), 0), h - 1)
                o[i, j] = a[sy, sx]
    elif op == 'halftone':
        f = p[0]
        ro, go, bo = int(p[1]), int(p[2]), int(p[3])
        i, j = np.mgrid[0:h, 0:w].astype(float)
        C, M, Y = 255 - a[:, :, ro].astype(int), 255 - a[:, :, go].astype(int), 255 - a[:, :, bo].astype(int)
        K = np.minimum(np.minimum(C, M), Y)
        fr = lambda v: v - np.floor(v)
        def dot(ink, A, B):
            t = np.clip((np.sqrt(ink) / math.sqrt(255) - np.sqrt(A * A + B * B) + f) / (2 * f), 0, 1)
            return t * t * (3 - 2 * t)
        cc = dot(C - K, 2 * fr((0.966 * j - 0.259 * i) * f) - 1, 2 * fr((0.259 * j + 0.966 * i) * f) - 1)
        mm = dot(M - K, 2 * fr((0.966 * j + 0.259 * i) * f) - 1, 2 * fr((0.966 * i - 0.259 * j) * f) - 1)
        yy = dot(Y - K, 2 * fr(j * f) - 1, 2 * fr(i * f) - 1)
        kk = dot(K, 2 * fr((0.707 * j + 0.707 * i) * f) - 1, 2 * fr((0.707 * j - 0.707 * i) * f) - 1)
        o[:, :, ro] = ((1 - 0.9 * cc) * (1 - 0.85 * kk) * 255).astype(int)
        o[:, :, go] = ((1 - 0.9 * mm) * (1 - 0.85 * kk) * 255).astype(int)
        o[:, :, bo] = ((1 - 0.9 * yy) * (1 - 0.85 * kk) * 255).astype(int)
    elif op == 'swirl':
        ang = p[0]
        rx, ry, rw, rh = rect(p, 1)
        cx, cy = rw / 2, rh / 2
        R = max(cx, cy)
        fx, fy = (1, rw // rh) if rh < rw else (rh // rw, 1)
        for jj in range(rh):
            for ii in range(rw):
                X, Y = (ii - cx) * fx, (jj - cy) * fy
                d = math.sqrt(X * X + Y * Y)
                if d >= R:
                    continue
                t = (1 - d / R) * (1 - d / R) * (ang * math.pi / 180)
                sx = (X * math.cos(t) - Y * math.sin(t)) / fx + cx
                sy = (Y * math.cos(t) + X * math.sin(t)) / fy + cy
                L, B = math.floor(sx), math.floor(sy)
                if 0 <= L <= rw - 2 and 0 <= B <= rh - 2:
                    o[ry + jj, rx + ii] = bilinear(a[ry + B:ry + B + 2, rx + L:rx + L + 2], sx - L, sy - B)
    elif op == 'waves':
        l, ph, A = p[0], p[1], p[2]
        rx, ry, rw, rh = rect(p, 3)
        W, H = float(rw), float(rh)
        sx, sy = (500 / W, (W / H) * 500 / H) if rw > rh else ((H / W) * 500 / W, 500 / H)
        for jj in range(rh):
            for ii in range(rw):
                X, Y = (ii - W / 2) * sx, (jj - H / 2) * sy
                t = math.sin(math.sqrt(X * X + Y * Y) / l * 2 * math.pi + ph * math.pi / 180) * A
                col, row = int((t + X) / sx + W / 2), int((t + Y) / sy + H / 2)
                inside = -1 < (t + X) / sx + W / 2 < W and -1 < (t + Y) / sy + H / 2 < H
                o[ry + jj, rx + ii] = a[ry + row, rx + col] if inside else 0
    elif op in ('oil', 'oil2'):
        r = int(p[0])
        rx, ry, rw, rh = rect(p, 1)
        ro, go, bo = int(p[5]), int(p[6]), int(p[7])
        for y in range(ry, ry + rh):
            for x in range(rx, rx + rw):
                rows = range(max(0, y - r), min(y + r, ry + rh - 1) + 1)
                cols = range(max(0, x - r), min(x + r, rx + rw - 1) + 1)
                if op == 'oil':
                    for k in range(c):
                        count, best, res = {}, 0, 0
                        for yy in rows:
                            for xx in cols:
                                v = int(a[yy, xx, k])
                                count[v] = count.get(v, 0) + 1
                                if count[v] > best:
                                    best, res = count[v], v
                        o[y, x, k] = res
                else:
                    count, sums = [0] * 51, [[0] * c for _ in range(51)]
                    for yy in rows:
                        for xx in cols:
                            q = [int(v) for v in a[yy, xx]]
                            level = q[0] if c == 1 else (77 * q[ro] + 150 * q[go] + 29 * q[bo]) >> 8
                            b = level * 50 // 255
                            count[b] += 1
                            sums[b] = [s + v for s, v in zip(sums[b], q)]
                    b = count.index(max(count))
                    o[y, x] = [s // count[b] for s in sums[b]]

    return o

for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    inp, out, h, w, c, op = f[0], f[1], int(f[2]), int(f[3]), int(f[4]), f[5]
    a = np.fromfile(inp, np.uint8).reshape(h, w, c)
    compute(a, h, w, c, op, [float(v) for v in f[6:]]).astype(np.uint8).tofile(out)
)PY";

struct Job {
    const BitmapRecord* bm;
    std::string op;
    std::vector<double> params;  // as the script reads them: rectangles as x, y, width, height after the op's values
};

// The reference results of the jobs on their bitmaps' storage bytes, from
// one run of the script.
inline std::vector<std::vector<uint8_t>> run(const std::vector<Job>& jobs) {
    opstest::TempDir dir;
    std::string list;
    for (size_t k = 0; k < jobs.size(); ++k) {
        const BitmapRecord& bm = *jobs[k].bm;
        const std::string in = dir.file(("in" + std::to_string(k)).c_str());
        opstest::writeBytes(in, opstest::storageBytes(bm));
        list += in + " " + dir.file(("out" + std::to_string(k)).c_str()) + " " + std::to_string(bm.height) + " " +
                std::to_string(bm.width) + " " + std::to_string(bm.bytesPerPixel) + " " + jobs[k].op;
        for (double v : jobs[k].params) {
            char text[64];
            std::snprintf(text, sizeof text, " %.17g", v);
            list += text;
        }
        list += "\n";
    }
    opstest::writeBytes(dir.file("jobs.txt"), std::vector<uint8_t>(list.begin(), list.end()));
    opstest::writeBytes(dir.file("ref.py"), std::vector<uint8_t>(kScript, kScript + std::strlen(kScript)));
    EXPECT_TRUE(oracle::run({opstest::python(), dir.file("ref.py"), dir.file("jobs.txt")}));
    std::vector<std::vector<uint8_t>> results;
    for (size_t k = 0; k < jobs.size(); ++k) results.push_back(opstest::readBytes(dir.file(("out" + std::to_string(k)).c_str())));
    return results;
}

// Largest difference of two equal-sized byte lists (256 when the sizes differ).
inline int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

struct Case {
    const char* name;
    BitmapRecord src;            // freed by expectMatches
    std::vector<double> params;  // as the script reads them
    effectstest::Op op;
    int tolerance;               // largest byte difference allowed
};

// Runs every case's op and its reference (one script run for all).
inline void expectMatches(std::vector<Case>& cases) {
    std::vector<Job> jobs;
    for (const Case& c : cases) jobs.push_back({&c.src, c.name, c.params});
    const std::vector<std::vector<uint8_t>> expected = run(jobs);
    for (size_t k = 0; k < cases.size(); ++k) {
        Case& c = cases[k];
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.src.pixelType));
        EXPECT_LE(maxDifference(effectstest::applied(c.src, c.op), expected[k]), c.tolerance);
        bitmapFree(&c.src);
    }
}

}  // namespace effectsref
