#!/usr/bin/env python3
"""Throughput, CPU and memory of the download engine beside other clients.
Run by hand (never by CI), for example:

  python3 bench/download/bench.py build-dl/velmora-testhost --size-mib 1024 --rounds 3

Times the Download local method of the headless test host (10 chunks) against
  aria2c -x10 -s10 --file-allocation=falloc,
  ten parallel `curl -r` range requests, each written into its own part of one
  preallocated file with dd (the near-limit peer),
  one `curl` (a single connection), and
  `curl -o /dev/null` (the loopback ceiling),
all fetching the same file from Debian's nginx on 127.0.0.1, unthrottled and
with nginx's limit_rate at 20 MB/s per connection. Every run is checked with
sha256.

Connections that differ (--only uneven|stall|cap, or all three with
--only differing), the test host alternating with
`aria2c -x10 -s10 -k1M` round by round:
  uneven  nginx's limit_rate chosen by a map on $remote_port: ports ending
          in 0-3 (about 2 in 5) get 5 MB/s, the others 20 MB/s;
  stall   ports ending in 0 or 5 (about 1 in 5) trickle at 1,000 B/s, the
          others get 20 MB/s; a tool not done after --stall-limit seconds is
          stopped and reported as not finished;
  cap     limit_conn 4 per client with limit_conn_status 503, 20 MB/s each. Each setting is measured twice: every tool's rounds one after the
other ("one run"), and the tools taking turns round by round ("alternating").
Prints MB/s (10^6 bytes), CPU seconds per GiB, the test host's peak resident
memory above its idle figure, and the ratios the goals are stated in."""
import argparse
import hashlib
import json
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchkit import (TOKEN, Nginx, TestHost, children_cpu, free_port, sha256_file,  # noqa: E402
                      wait_accepts)

GIB = 1024 ** 3


def run_tool(tool, url, size, out_dir, host):
    """Returns (seconds, cpu seconds, output path or None, peak kB above idle or None)."""
    out = os.path.join(out_dir, "out.bin")
    peak = None
    c0 = children_cpu()
    if tool == "velmora":
        h0 = host.cpu_seconds()
        idle = host.status_kib("VmRSS")
        host.reset_peak()
        t0 = time.monotonic()
        out = host.download(url, out_dir, "out.bin")
        dt = time.monotonic() - t0
        peak = host.status_kib("VmHWM") - idle
        return dt, host.cpu_seconds() - h0, out, peak
    t0 = time.monotonic()
    if tool == "aria2c":
        subprocess.run(["aria2c", "-x10", "-s10", "--file-allocation=falloc", "-q", "--allow-overwrite=true",
                        "--auto-file-renaming=false", "-d", out_dir, "-o", "out.bin", url], check=True)
    elif tool == "ten-curl":
        subprocess.run(["fallocate", "-l", str(size), out], check=True)
        part = size // 10
        procs = []
        for i in range(10):
            first, last = i * part, (size - 1 if i == 9 else (i + 1) * part - 1)
            procs.append(subprocess.Popen(["bash", "-c",
                f"curl -s -r {first}-{last} '{url}' | dd of='{out}' bs=1M seek={first} oflag=seek_bytes "
                f"conv=notrunc status=none"]))
        for p in procs:
            if p.wait() != 0:
                sys.exit("a ranged curl failed")
    elif tool == "curl":
        subprocess.run(["curl", "-s", "-o", out, url], check=True)
    elif tool == "curl-null":
        subprocess.run(["curl", "-s", "-o", "/dev/null", url], check=True)
        out = None
    dt = time.monotonic() - t0
    return dt, children_cpu() - c0, out, peak


DIFFERING = {
    "uneven": ("map $remote_port $pace { ~[0-3]$ 5m; default 20m; }", "limit_rate $pace;"),
    "stall": ("map $remote_port $pace { ~[05]$ 1000; default 20m; }", "limit_rate $pace;"),
    "cap": ("limit_conn_zone $binary_remote_addr zone=perclient:1m;",
            "limit_conn perclient 4; limit_conn_status 503; limit_rate 20m;"),
}


def run_differing(scenario, args, size, src, want, work, out_dir, host):
    """Alternates the test host and aria2c -k1M; returns {tool: [seconds or None]}."""
    http_extra, location_extra = DIFFERING[scenario]
    nginx = Nginx(work, {"/d/": (os.path.dirname(src), location_extra)}, http_extra)
    url = nginx.url("/d/" + os.path.basename(src))
    tools = ["velmora"] + (["aria2c"] if shutil.which("aria2c") else [])
    limit = args.stall_limit if scenario == "stall" else 3600
    results = {t: [] for t in tools}
    try:
        for _ in range(args.rounds):
            for tool in tools:
                out = os.path.join(out_dir, "out.bin")
                t0 = time.monotonic()
                finished = True
                if tool == "velmora":
                    out = host.download(url, out_dir, "out.bin")
                else:
                    cmd = ["aria2c", "-x10", "-s10", "-k1M", "--file-allocation=falloc", "-q",
                           "--allow-overwrite=true", "--auto-file-renaming=false", "-d", out_dir,
                           "-o", "out.bin", url]
                    try:
                        subprocess.run(cmd, check=True, timeout=limit)
                    except subprocess.TimeoutExpired:
                        finished = False
                    except subprocess.CalledProcessError as e:
                        print(f"  aria2c exited with {e.returncode}")
                        finished = False
                dt = time.monotonic() - t0
                if finished and sha256_file(out) != want:
                    sys.exit(f"{tool}: sha256 mismatch")
                for leftover in os.listdir(out_dir):
                    os.remove(os.path.join(out_dir, leftover))
                results[tool].append(dt if finished else None)
    finally:
        nginx.stop()
    print(f"\n== {scenario}, alternating ({size / GIB:.2f} GiB, 10 connections) ==")
    med = {}
    for tool, runs in results.items():
        done = [r for r in runs if r is not None]
        shown = ", ".join(f"{r:.1f} s" if r is not None else f"not done in {limit} s" for r in runs)
        if done:
            med[tool] = statistics.median(done)
            print(f"  {tool:10s} {size / 1e6 / med[tool]:8.1f} MB/s   ({shown})")
        else:
            print(f"  {tool:10s}      --- MB/s   ({shown})")
    if "velmora" in med and "aria2c" in med:
        print(f"  velmora / aria2c -k1M speed {med['aria2c'] / med['velmora']:5.2f}")
    return med


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("testhost", help="path of velmora-testhost")
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--work", default=None, help="folder for the files (default: a new one under /tmp)")
    ap.add_argument("--only", choices=["fast", "slow", "uneven", "stall", "cap", "differing"],
                    default=None)
    ap.add_argument("--stall-limit", type=int, default=120,
                    help="seconds after which a tool in the stall scenario counts as hung")
    ap.add_argument("--tools", default="velmora,aria2c,ten-curl,curl,curl-null",
                    help="comma-separated subset of the peers")
    args = ap.parse_args()

    tools = [t for t in ["velmora", "aria2c", "ten-curl", "curl", "curl-null"] if t in args.tools.split(",")]
    if "aria2c" in tools and not shutil.which("aria2c"):
        print("aria2c not found: skipping it (Debian package aria2)")
        tools.remove("aria2c")
    work = args.work or tempfile.mkdtemp(prefix="velmora-dlbench-")
    root = os.path.join(work, "www")
    out_dir = os.path.join(work, "out")
    os.makedirs(root, exist_ok=True)
    os.makedirs(out_dir, exist_ok=True)
    size = args.size_mib * 1024 * 1024
    src = os.path.join(root, "big.bin")
    if not os.path.exists(src) or os.path.getsize(src) != size:
        with open("/dev/urandom", "rb") as r, open(src, "wb") as w:
            left = size
            while left:
                n = min(left, 16 << 20)
                w.write(r.read(n))
                left -= n
    want = sha256_file(src)

    host = TestHost(args.testhost, work)
    differing = {"uneven", "stall", "cap"}
    if args.only in differing or args.only == "differing":
        try:
            med = {}
            for scenario in ("uneven", "stall", "cap"):
                if args.only in (scenario, "differing"):
                    med[scenario] = run_differing(scenario, args, size, src, want, work, out_dir,
                                                  host)
            if "velmora" in med.get("uneven", {}) and "velmora" in med.get("stall", {}):
                print(f"\n  stall time / uneven time (velmora) "
                      f"{med['stall']['velmora'] / med['uneven']['velmora']:5.2f}")
        finally:
            host.stop()
            if not args.work:
                shutil.rmtree(work, ignore_errors=True)
        return

    nginx = Nginx(work, {"/fast/": root, "/slow/": (root, "limit_rate 20m;")})
    try:
        settings = [("fast", "unthrottled"), ("slow", "limit_rate 20 MB/s per connection")]
        for loc, label in settings:
            if args.only and loc != args.only:
                continue
            url = nginx.url(f"/{loc}/big.bin")
            for mode in ("one run", "alternating"):
                results = {t: [] for t in tools}
                order = ([(t, r) for t in tools for r in range(args.rounds)] if mode == "one run"
                         else [(t, r) for r in range(args.rounds) for t in tools])
                for tool, _ in order:
                    dt, cpu, out, peak = run_tool(tool, url, size, out_dir, host)
                    if out is not None:
                        got = sha256_file(out)
                        if got != want:
                            sys.exit(f"{tool}: sha256 mismatch")
                        os.remove(out)
                    results[tool].append((dt, cpu, peak))
                report(label, mode, size, results)
    finally:
        host.stop()
        nginx.stop()
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


def report(label, mode, size, results):
    print(f"\n== {label}, {mode} ({size / GIB:.2f} GiB) ==")
    speed, cpu = {}, {}
    for tool, runs in results.items():
        if not runs:
            continue
        speed[tool] = statistics.median(size / 1e6 / r[0] for r in runs)
        cpu[tool] = statistics.median(r[1] for r in runs) * GIB / size
        peaks = [r[2] for r in runs if r[2] is not None]
        extra = f", peak RSS above idle {max(peaks) / 1024:.1f} MiB" if peaks else ""
        print(f"  {tool:10s} {speed[tool]:8.1f} MB/s   {cpu[tool]:6.2f} CPU s/GiB{extra}")
    if "velmora" in speed:
        for peer in ("ten-curl", "aria2c", "curl", "curl-null"):
            if peer in speed:
                print(f"  velmora / {peer:9s} speed {speed['velmora'] / speed[peer]:5.2f}   "
                      f"CPU {cpu['velmora'] / cpu[peer]:5.2f}")


if __name__ == "__main__":
    main()
