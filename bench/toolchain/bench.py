#!/usr/bin/env python3
"""Time, CPU and memory of the toolchain installer beside public tools.
Run by hand (never by CI), for example:

  python3 bench/toolchain/bench.py build/velmora-testhost --rounds 9

Each round starts the test host on a fresh cache folder (so the toolchain and
staging folders are empty) and times POST /local/InstallVideoRuntime from the
request to the reply, with Debian's nginx serving the archives on 127.0.0.1.
The peer does the same job with public tools: per file
`curl -s URL | gunzip > file` and `sha256sum` of the same archive, then
`chmod 755` and the two `-version` runs the installer's self-test makes.

Two sets: (a) Debian's ffmpeg and ffprobe, gzip -9; (b) "large": Debian's
ffmpeg with the machine's FFmpeg libraries appended (the loader ignores
trailing bytes, so it still runs -version), gzip -9, plus the real ffprobe.
Both sides are measured in one run (all rounds of one, then the other) and
alternating round by round. Prints wall time, MB/s of archive, CPU seconds
(the host's user + system time, its children included), the host's peak
resident memory above idle, the number of progress frames, and the ratios.
Also times VideoRuntimeStatus on an installed toolchain against the two
-version runs from a shell."""
import argparse
import glob
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchkit import TOKEN, Nginx, TestHost, children_cpu, sha256_file  # noqa: E402

NAMES = ("ffmpeg", "ffprobe")


def make_large_ffmpeg(path, limit):
    """Debian's ffmpeg with FFmpeg's shared libraries appended, up to limit bytes."""
    with open(path, "wb") as out:
        with open("/usr/bin/ffmpeg", "rb") as f:
            shutil.copyfileobj(f, out)
        for lib in sorted(glob.glob("/usr/lib/x86_64-linux-gnu/lib*av*.so.*")
                          + glob.glob("/usr/lib/x86_64-linux-gnu/libx26*.so.*")
                          + glob.glob("/usr/lib/x86_64-linux-gnu/libLLVM*.so*")):
            if out.tell() >= limit:
                break
            with open(lib, "rb") as f:
                out.write(f.read(limit - out.tell()))


def make_set(root, name, sources):
    """gzip -9 of each source under root/name/; returns {file: (url path, sha256, size)}."""
    folder = os.path.join(root, name)
    os.makedirs(folder, exist_ok=True)
    files = {}
    for file, src in sources.items():
        gz = os.path.join(folder, file + ".gz")
        if not os.path.exists(gz):
            subprocess.run(f"gzip -9 -c '{src}' > '{gz}.part' && mv '{gz}.part' '{gz}'",
                           shell=True, check=True)
        files[file] = (f"/{name}/{file}.gz", sha256_file(gz), os.path.getsize(gz))
    return files


def config_for(nginx, files):
    return json.dumps({"version": "bench-1", "files": {
        f: {"url": nginx.url(path), "mirror": "", "sha256": digest} for f, (path, digest, _) in files.items()}})


class FrameCounter:
    """Counts progress frames on the host's event stream."""

    def __init__(self, base):
        host, port = base.split("//")[1].split(":")
        self.sock = socket.create_connection((host, int(port)))
        self.sock.sendall(f"GET /local/events HTTP/1.1\r\nHost: {host}:{port}\r\n"
                          f"Authorization: Bearer {TOKEN}\r\n\r\n".encode())
        self.count = 0
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        seen = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            seen += chunk
            self.count += seen.count(b"event: vp:runtime:progress")
            seen = seen[-64:]

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(timeout=5)


def run_ours(exe, work, config):
    round_dir = tempfile.mkdtemp(dir=work)
    host = TestHost(exe, round_dir)
    try:
        frames = FrameCounter(host.base)
        time.sleep(0.1)
        idle = host.status_kib("VmRSS")
        host.reset_peak()
        c0 = host.cpu_seconds(children=True)
        t0 = time.monotonic()
        reply = host.call("InstallVideoRuntime", {"config_json": config})
        dt = time.monotonic() - t0
        cpu = host.cpu_seconds(children=True) - c0
        peak = host.status_kib("VmHWM") - idle
        time.sleep(0.1)
        frames.close()
        if not reply.get("ok"):
            sys.exit(f"InstallVideoRuntime failed: {reply}")
        return dt, cpu, peak, frames.count
    finally:
        host.stop()
        shutil.rmtree(round_dir, ignore_errors=True)


def run_peer(nginx, work, files):
    out = tempfile.mkdtemp(dir=work)
    c0 = children_cpu()
    t0 = time.monotonic()
    for f, (path, digest, _) in files.items():
        target = os.path.join(out, f)
        subprocess.run(f"curl -s '{nginx.url(path)}' | gunzip > '{target}'", shell=True, check=True)
        got = subprocess.run(f"curl -s '{nginx.url(path)}' -o '{target}.gz' && sha256sum '{target}.gz'",
                             shell=True, check=True, capture_output=True, text=True).stdout.split()[0]
        if got != digest:
            sys.exit(f"peer digest mismatch for {f}")
        os.chmod(target, 0o755)
    for f in files:
        subprocess.run([os.path.join(out, f), "-version"], check=True, stdout=subprocess.DEVNULL)
    dt = time.monotonic() - t0
    cpu = children_cpu() - c0
    shutil.rmtree(out, ignore_errors=True)
    return dt, cpu


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def report(label, archive_bytes, ours, peer):
    ow = median([r[0] for r in ours])
    pw = median([r[0] for r in peer])
    oc = median([r[1] for r in ours])
    pc = median([r[1] for r in peer])
    mb = archive_bytes / 1e6
    ratios = [p[0] / o[0] for o, p in zip(ours, peer)]
    print(f"  {label}: ours {ow:.3f} s ({mb / ow:.1f} MB/s), CPU {oc:.2f} s, "
          f"peak RSS +{median([r[2] for r in ours]) / 1024:.1f} MiB, frames {median([r[3] for r in ours]):.0f}")
    print(f"  {label}: peer {pw:.3f} s ({mb / pw:.1f} MB/s), CPU {pc:.2f} s")
    print(f"  {label}: throughput ratio ours/peer {pw / ow:.2f} (median per round {median(ratios):.2f}), "
          f"CPU ratio {oc / pc:.2f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("testhost", help="path of velmora-testhost")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--large-mib", type=int, default=240, help="size of the large ffmpeg")
    ap.add_argument("--work", default=None, help="folder for the archives (kept between runs)")
    args = ap.parse_args()
    exe = os.path.abspath(args.testhost)
    work = args.work or tempfile.mkdtemp(prefix="velmora-bench-toolchain-")
    os.makedirs(work, exist_ok=True)
    large = os.path.join(work, "ffmpeg-large")
    if not os.path.exists(large):
        make_large_ffmpeg(large, args.large_mib << 20)
        os.chmod(large, 0o755)
    sets = {
        "a (real)": make_set(work, "real", {"ffmpeg": "/usr/bin/ffmpeg", "ffprobe": "/usr/bin/ffprobe"}),
        "b (large)": make_set(work, "large", {"ffmpeg": large, "ffprobe": "/usr/bin/ffprobe"}),
    }
    nginx = Nginx(work, {"/real/": os.path.join(work, "real"), "/large/": os.path.join(work, "large")})
    try:
        for label, files in sets.items():
            config = config_for(nginx, files)
            archive = sum(size for _, _, size in files.values())
            print(f"{label}: archives {archive:,} bytes, {args.rounds} rounds")
            run_ours(exe, work, config)  # warm the page cache
            ours = [run_ours(exe, work, config) for _ in range(args.rounds)]
            peer = [run_peer(nginx, work, files) for _ in range(args.rounds)]
            report("one run", archive, ours, peer)
            ours, peer = [], []
            for _ in range(args.rounds):
                ours.append(run_ours(exe, work, config))
                peer.append(run_peer(nginx, work, files))
            report("alternating", archive, ours, peer)

        # Status on an installed toolchain against the two -version runs.
        round_dir = tempfile.mkdtemp(dir=work)
        host = TestHost(exe, round_dir)
        try:
            host.call("InstallVideoRuntime", {"config_json": config_for(nginx, sets["a (real)"])})
            folder = os.path.join(round_dir, "cache", "velmora", "runtime", "ffmpeg")
            ours, peer = [], []
            for _ in range(max(args.rounds, 9)):
                t0 = time.monotonic()
                ready = host.call("VideoRuntimeStatus", {})["data"]["ready"]
                ours.append(time.monotonic() - t0)
                if not ready:
                    sys.exit("status says not ready")
                t0 = time.monotonic()
                for f in NAMES:
                    subprocess.run([os.path.join(folder, f), "-version"], check=True, stdout=subprocess.DEVNULL)
                peer.append(time.monotonic() - t0)
            print(f"status: ours {median(ours) * 1000:.0f} ms, two -version runs {median(peer) * 1000:.0f} ms, "
                  f"ratio {median(ours) / median(peer):.2f}")
        finally:
            host.stop()
    finally:
        nginx.stop()


if __name__ == "__main__":
    main()
