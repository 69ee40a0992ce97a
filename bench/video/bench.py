#!/usr/bin/env python3
"""Video processing benchmark, run by hand after scripts/build.sh:

    python3 bench/video/bench.py

Ours and the peer alternate within each round; the medians of the per-round
ratios are printed with CPU seconds beside wall time (this machine's wall
times vary a lot; CPU times far less).

  (a) fast fission of a large MP4, count 10 and 5, no range or pad, against
      `cp` of the source count times; both sides end with `sync`; outputs are
      checked by sha256 and pairwise distinct. Also: the manifest off (count 5)
      and the stream-copy command run count times.
  (b) runner overhead: one encode through the runner against the same command
      line; and ProcessVideoFile (warm) against ffprobe + the same command.
  (c) deep fission, count 3, against three command-line encodes back to back.
  (d) the first call's encoder detection.

Environment: BENCH_WORK (work folder, kept between runs), BENCH_ROUNDS (5),
BENCH_SECONDS (100: length of the fission source; 100 s is about 200 MB),
BENCH_PARTS (abcd: which parts to run).
"""
import hashlib
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HOST = os.path.join(ROOT, "build", "bench", "bench_video")
FFMPEG, FFPROBE = "/usr/bin/ffmpeg", "/usr/bin/ffprobe"
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
SECONDS = int(os.environ.get("BENCH_SECONDS", "100"))
PARTS = os.environ.get("BENCH_PARTS", "abcd")
WORK = os.environ.get("BENCH_WORK") or tempfile.mkdtemp(prefix="velmora-video-bench-")


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(fn):
    """Runs fn; returns (wall seconds, CPU seconds of the children it ran, result)."""
    c0, t0 = child_cpu(), time.monotonic()
    result = fn()
    return time.monotonic() - t0, child_cpu() - c0, result


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kw)


def host(args, env):
    out = run([HOST] + args, env=env).stdout
    last = out.strip().splitlines()[-1].split()
    return out, dict(zip(last[0::2], map(float, last[1::2])))


def host_timed(args, env):
    """A host run measured by the host itself (after its warm-up, if any)."""
    out, m = host(args, env)
    return m["wall"], m["self_cpu"] + m["child_cpu"], (out, m)


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def make(path, args):
    if not os.path.exists(path):
        run([FFMPEG, "-nostdin", "-loglevel", "error", "-y"] + args + [path + ".part.mp4"])
        os.rename(path + ".part.mp4", path)
    return path


def video_bitrate(path):
    d = json.loads(run([FFPROBE, "-v", "quiet", "-print_format", "json", "-show_streams", path]).stdout)
    return int(next(s for s in d["streams"] if s["codec_type"] == "video")["bit_rate"])


def med(values):
    return statistics.median(values)


def main():
    run(["ninja", "-C", os.path.join(ROOT, "build"), "bench_video"])
    tool = os.path.join(WORK, "cache", "velmora", "runtime", "ffmpeg")
    os.makedirs(tool, exist_ok=True)
    for name, real in (("ffmpeg", FFMPEG), ("ffprobe", FFPROBE)):
        if not os.path.exists(os.path.join(tool, name)):
            os.symlink(real, os.path.join(tool, name))
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(WORK, "cache"), TMPDIR=fresh(os.path.join(WORK, "tmp")))
    src_dir = os.path.join(WORK, "src")
    os.makedirs(src_dir, exist_ok=True)
    print(f"work folder {WORK}, {ROUNDS} rounds")

    # (d) detection, first: it needs a fresh process, which every host run is.
    if "d" in PARTS:
        out, m = host(["detect"], env)
        print(f"(d) encoder detection: {out.splitlines()[0].split()[1]}, {m['wall']:.2f} s wall")
    if "a" in PARTS:
        fast_fission(env, src_dir)
    if "b" in PARTS:
        runner_overhead(env, src_dir)
    if "c" in PARTS:
        deep_fission(env, src_dir)


def fast_fission(env, src_dir):
    # (a) fast fission.
    big = make(os.path.join(src_dir, f"big{SECONDS}.mp4"),
               ["-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30", "-f", "lavfi", "-i", "sine",
                "-t", str(SECONDS), "-c:v", "libx264", "-preset", "ultrafast", "-qp", "4", "-c:a", "aac"])
    size_mb = os.path.getsize(big) / 1e6
    print(f"(a) fast fission of {size_mb:.0f} MB")
    ours_dir, peer_dir = os.path.join(WORK, "ours"), os.path.join(WORK, "peer")

    def ours_fission(count, hashes=True):
        fresh(ours_dir)
        req = {"id": "b", "input": big, "output_dir": ours_dir, "file_mode": "saveas",
               "mode": "fast", "count": count}
        cmd = "fission" if hashes else "fission-nohash"
        out, _ = host([cmd, json.dumps(req)], env)
        run(["sync"])
        return out

    def cp_copies(count):
        fresh(peer_dir)
        for i in range(count):
            run(["cp", big, os.path.join(peer_dir, f"{i}.mp4")])
        run(["sync"])

    def copy_command(count):
        fresh(peer_dir)
        for i in range(count):
            run([FFMPEG, "-hide_banner", "-y", "-hwaccel", "auto", "-i", big, "-map", "0", "-c", "copy",
                 "-metadata", f"comment={i:016x}", "-movflags", "+faststart", "-progress", "pipe:1",
                 "-nostats", os.path.join(peer_dir, f"{i}.mp4")])
        run(["sync"])

    for count, hashes, peer, label in ((10, True, cp_copies, "cp"), (5, True, cp_copies, "cp"),
                                       (5, False, cp_copies, "cp"), (10, True, copy_command, "copy command")):
        ratios, rows = [], []
        for r in range(ROUNDS):
            order = [0, 1] if r % 2 == 0 else [1, 0]
            res = {}
            for side in order:
                if side == 0:
                    res[0] = timed(lambda: ours_fission(count, hashes))
                else:
                    res[1] = timed(lambda: peer(count))
            out = res[0][2]
            variants = [l.split() for l in out.splitlines() if l.startswith("variant ")]
            sums = [v[2] for v in variants if len(v) > 2]
            if hashes:
                assert len(sums) == count and len(set(sums)) == count, out
                files = sorted(os.listdir(ours_dir))
                assert sha256(os.path.join(ours_dir, files[-1])) in sums
            ratios.append(res[1][0] / res[0][0])
            rows.append((res[0][0], res[0][1], res[1][0], res[1][1]))
        w = [med([x[i] for x in rows]) for i in range(4)]
        print(f"  count {count:2d} manifest {'on ' if hashes else 'off'} vs {label:12s}: "
              f"ours {w[0]:.2f} s wall {w[1]:.2f} s CPU, {label} {w[2]:.2f} s wall {w[3]:.2f} s CPU, "
              f"throughput ratio (median) {med(ratios):.2f}")



def runner_overhead(env, src_dir):
    src_b = make(os.path.join(src_dir, "b540x960.mp4"),
                 ["-f", "lavfi", "-i", "testsrc2=s=540x960:r=30", "-f", "lavfi", "-i", "sine", "-t", "5",
                  "-c:v", "libx264", "-preset", "medium", "-b:v", "1970k", "-maxrate", "1970k",
                  "-bufsize", "3940k", "-c:a", "aac"])
    rate = video_bitrate(src_b)
    b = int(rate * (720 * 1280) / (540 * 960))
    out_b = os.path.join(WORK, "b-out.mp4")
    args = ["-hide_banner", "-y", "-hwaccel", "auto", "-i", src_b, "-map", "0:v?", "-map", "0:a?",
            "-vf", "scale=720:1280", "-c:v", "libx264", "-preset", "medium", "-b:v", str(int(0.9 * b)),
            "-maxrate", str(b), "-bufsize", str(2 * b), "-pix_fmt", "yuv420p", "-c:a", "copy",
            "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", out_b]
    print(f"(b) runner overhead: {' '.join(args[10:22])} …")
    walls, self_share, cpus = [], [], []
    for r in range(ROUNDS):
        res = {}
        for side in ([0, 1] if r % 2 == 0 else [1, 0]):
            if side == 0:
                res[0] = host_timed(["encode", FFMPEG] + args, env)
            else:
                res[1] = timed(lambda: run([FFMPEG] + args))
        walls.append(res[0][0] / res[1][0])
        m = res[0][2][1]
        self_share.append(m["self_cpu"] / m["child_cpu"])
        cpus.append((res[0][1], res[1][1]))
    print(f"  runner / command line wall ratio (median) {med(walls):.3f} (goal ≤ 1.03); host's own CPU "
          f"{100 * med(self_share):.2f} % of FFmpeg's (goal ≤ 1 %); CPU s ours {med([c[0] for c in cpus]):.2f} "
          f"command {med([c[1] for c in cpus]):.2f}")
    req = {"id": "p", "input": src_b, "output_dir": fresh(os.path.join(WORK, "pout")), "file_mode": "saveas",
           "scale_min": 720, "scale_max": 1440, "pad_mode": "auto", "bitrate_mode": "follow"}
    walls = []
    for r in range(ROUNDS):
        res = {}
        for side in ([0, 1] if r % 2 == 0 else [1, 0]):
            if side == 0:
                fresh(req["output_dir"])
                res[0] = host_timed(["process", json.dumps(req)], env)
            else:
                res[1] = timed(lambda: (run([FFPROBE, "-v", "quiet", "-print_format", "json", "-show_format",
                                             "-show_streams", src_b]), run([FFMPEG] + args)))
        walls.append(res[0][0] / res[1][0])
    print(f"  ProcessVideoFile / (ffprobe + command) wall ratio (median) {med(walls):.3f}")



def deep_fission(env, src_dir):
    src_c = make(os.path.join(src_dir, "c720x1280.mp4"),
                 ["-f", "lavfi", "-i", "testsrc2=s=720x1280:r=30", "-f", "lavfi", "-i", "sine", "-t", "5",
                  "-c:v", "libx264", "-preset", "medium", "-b:v", "3000k", "-maxrate", "3000k",
                  "-bufsize", "6000k", "-c:a", "aac"])
    rate = video_bitrate(src_c)
    dout = os.path.join(WORK, "deep")

    def peer_deep():
        fresh(dout)
        for seed in (1, 2, 3):
            run([FFMPEG, "-hide_banner", "-y", "-hwaccel", "auto", "-i", src_c, "-map", "0:v?", "-map", "0:a?",
                 "-vf", f"noise=alls=2:allf=t+u:all_seed={seed}", "-c:v", "libx264", "-preset", "medium",
                 "-b:v", str(int(0.9 * rate)), "-maxrate", str(rate), "-bufsize", str(2 * rate),
                 "-pix_fmt", "yuv420p", "-c:a", "copy", "-movflags", "+faststart", "-progress", "pipe:1",
                 "-nostats", os.path.join(dout, f"{seed}.mp4")])

    def ours_deep():
        fresh(dout)
        req = {"id": "d", "input": src_c, "output_dir": dout, "file_mode": "saveas", "mode": "deep",
               "count": 3, "bitrate_mode": "follow"}
        return host_timed(["fission", json.dumps(req)], env)

    walls, cpus = [], []
    for r in range(ROUNDS):
        res = {}
        for side in ([0, 1] if r % 2 == 0 else [1, 0]):
            res[side] = ours_deep() if side == 0 else timed(peer_deep)
        walls.append(res[0][0] / res[1][0])
        cpus.append(res[0][1] / res[1][1])
    print(f"(c) deep fission count 3 (source {rate} b/s): wall ratio (median) {med(walls):.3f} (goal ≤ 1.03), "
          f"CPU ratio {med(cpus):.3f} (goal ≤ 1.02)")


if __name__ == "__main__":
    sys.exit(main())
