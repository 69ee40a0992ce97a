#!/usr/bin/env python3
"""Idle keep-alive connections against the local service.

Holds idle connections open from a client and measures (1) the host's CPU use
while they sit there and (2) how long a request on a fresh connection takes
meanwhile. Each idle connection first completes one GetAppVersion request, so
it is a kept-alive connection waiting for its next request head rather than
one that never spoke.

Run by hand after building the host (bash bench/localserver/run.sh does both):
    python3 bench/localserver/idle_connections.py
Prints a table and whether each goal is met; exits 0 either way.
"""
import argparse
import os
import resource
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HOST_BINARY = os.path.join(ROOT, "build", "velmora-testhost")
TOKEN = "bench"
NOFILE = 8192

CPU_LEVELS = (0, 100, 500, 1000)
LATENCY_LEVELS = (0, 1000, 2000)
CPU_GOAL_LEVEL, CPU_GOAL_PERCENT = 1000, 5.0
LATENCY_GOAL_LEVEL, LATENCY_GOAL_MS = 2000, 50.0


def raise_nofile(want):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    # Without privileges the hard limit is the most we can ask for.
    limit = want if hard == resource.RLIM_INFINITY else min(want, hard)
    if soft < limit:
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard))
    return limit


class Host:
    def __init__(self, workdir, nofile):
        self.workdir = workdir
        out_path = os.path.join(workdir, "host.out")
        env = dict(os.environ, XDG_CACHE_HOME=os.path.join(workdir, "cache"),
                   VELMORA_LOCAL_TOKEN=TOKEN, VELMORA_TEST_PORT_BASE="0")
        # Set the host's descriptor limit explicitly rather than relying on
        # whatever this process happens to pass down.
        if shutil.which("prlimit"):
            cmd = ["prlimit", f"--nofile={nofile}:{nofile}", HOST_BINARY]
        else:
            cmd = ["bash", "-c", f'ulimit -n {nofile} && exec "$0"', HOST_BINARY]
        self.out = open(out_path, "wb")
        self.err = open(os.path.join(workdir, "host.err"), "wb")
        self.proc = subprocess.Popen(cmd, env=env, stdout=self.out, stderr=self.err,
                                     stdin=subprocess.DEVNULL, cwd=workdir)
        self.pid = self.proc.pid  # prlimit and `exec` keep the pid
        self.port = None
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and self.proc.poll() is None:
            with open(out_path, "rb") as f:
                for line in f.read().decode(errors="replace").splitlines():
                    if "listening http://127.0.0.1:" in line:
                        self.port = int(line.rsplit(":", 1)[1].strip().rstrip("/"))
            if self.port:
                break
            time.sleep(0.05)
        if not self.port:
            self.stop()
            raise RuntimeError("the host did not start; see " + out_path)

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as f:
            # The command name may hold spaces or parentheses; fields follow the last ')'.
            fields = f.read().rsplit(")", 1)[1].split()
        utime, stime = int(fields[11]), int(fields[12])
        return (utime + stime) / os.sysconf("SC_CLK_TCK")

    def sockets(self):
        fd_dir = f"/proc/{self.pid}/fd"
        count = 0
        for name in os.listdir(fd_dir):
            try:
                if os.readlink(os.path.join(fd_dir, name)).startswith("socket:"):
                    count += 1
            except OSError:
                pass  # closed between listing and reading
        return count

    def nofile_limit(self):
        with open(f"/proc/{self.pid}/limits") as f:
            for line in f:
                if line.startswith("Max open files"):
                    return line.split()[3]
        return "?"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()
        self.err.close()
        return self.proc.returncode


def request_bytes(port):
    return (f"POST /local/GetAppVersion HTTP/1.1\r\n"
            f"Host: 127.0.0.1:{port}\r\n"
            f"Authorization: Bearer {TOKEN}\r\n"
            f"Content-Length: 0\r\n\r\n").encode()


def read_reply(sock):
    """Reads one reply framed by Content-Length; returns its status."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed before the reply head")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed inside the reply body")
        body += chunk
    return status


def open_idle(port, count):
    """Connections that each completed one request and now wait, kept alive."""
    request = request_bytes(port)
    socks, failures = [], 0
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(request)
            if read_reply(s) != 200:
                failures += 1
        except OSError:
            failures += 1
        socks.append(s)
    return socks, failures


def closed_by_host(socks):
    """Indices of held connections the host has closed (an idle one that
    turns readable was closed, since the host sends nothing unprompted)."""
    poller = select.poll()
    by_fd = {}
    for i, s in enumerate(socks):
        poller.register(s, select.POLLIN | select.POLLRDHUP)
        by_fd[s.fileno()] = i
    return sorted(by_fd[fd] for fd, _ in poller.poll(0))


def describe_closed(closed):
    if not closed:
        return "0"
    oldest = closed == list(range(len(closed)))
    return f"{len(closed)}{' (oldest)' if oldest else ' (not oldest!)'}"


def release(host, socks, baseline):
    for s in socks:
        s.close()
    # The host notices the closes on its own; start the next level from a
    # host that holds nothing.
    deadline = time.monotonic() + 5
    while host.sockets() > baseline and time.monotonic() < deadline:
        time.sleep(0.05)


def fresh_request(port, request):
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(request)
        status = read_reply(s)
    return (time.perf_counter() - start) * 1000, status


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--window", type=float, default=5.0, help="CPU window in seconds")
    parser.add_argument("--requests", type=int, default=20, help="fresh requests per level")
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds to wait after opening connections")
    args = parser.parse_args()

    if not os.access(HOST_BINARY, os.X_OK):
        print(f"{HOST_BINARY} is missing; build it: ninja -C build velmora-testhost")
        return 1
    client_nofile = raise_nofile(NOFILE)
    needed = max(max(CPU_LEVELS), max(LATENCY_LEVELS)) + args.requests + 64
    if client_nofile < needed:
        print(f"the client may open only {client_nofile} descriptors; {needed} are needed")
        return 1

    with tempfile.TemporaryDirectory(prefix="velmora-idle-") as workdir:
        try:
            host = Host(workdir, client_nofile)
        except RuntimeError as e:
            print(e)
            return 1
        try:
            return run(host, args)
        finally:
            code = host.stop()
            if code not in (0, None):
                print(f"(the host exited with {code})")


def run(host, args):
    port = host.port
    baseline = host.sockets()
    print(f"host pid {host.pid}, port {port}, max open files {host.nofile_limit()}")

    tick = 1 / os.sysconf("SC_CLK_TCK")
    print(f"\nHost CPU while idle connections are held ({args.window:g} s window, "
          f"resolution {tick / args.window * 100:.2g} % of a core)")
    print(f"  {'client holds':>12}  {'host keeps':>10}  {'closed by host':>16}  "
          f"{'failed':>6}  {'CPU % of a core':>15}")
    cpu = {}
    for level in CPU_LEVELS:
        socks, failures = open_idle(port, level)
        time.sleep(args.settle)
        c0, t0 = host.cpu_seconds(), time.monotonic()
        time.sleep(args.window)
        c1, t1 = host.cpu_seconds(), time.monotonic()
        # Counted after the window so connections lost during it show up.
        keeps = host.sockets() - baseline
        closed = closed_by_host(socks)
        cpu[level] = (c1 - c0) / (t1 - t0) * 100
        print(f"  {level:>12}  {keeps:>10}  {describe_closed(closed):>16}  "
              f"{failures:>6}  {cpu[level]:>15.2f}")
        release(host, socks, baseline)

    print(f"\nPOST /local/GetAppVersion on a fresh connection ({args.requests} requests)")
    print(f"  {'client holds':>12}  {'host keeps':>10}  {'closed by host':>16}  "
          f"{'failed':>6}  {'median ms':>9}  {'max ms':>7}")
    latency = {}
    request = request_bytes(port)
    for level in LATENCY_LEVELS:
        socks, failures = open_idle(port, level)
        time.sleep(args.settle)
        times = []
        for _ in range(args.requests):
            try:
                ms, status = fresh_request(port, request)
                if status == 200:
                    times.append(ms)
                else:
                    failures += 1
            except OSError:
                failures += 1
        keeps = host.sockets() - baseline
        closed = closed_by_host(socks)
        median = statistics.median(times) if times else float("nan")
        worst = max(times) if times else float("nan")
        latency[level] = (median, worst, failures)
        print(f"  {level:>12}  {keeps:>10}  {describe_closed(closed):>16}  "
              f"{failures:>6}  {median:>9.2f}  {worst:>7.2f}")
        release(host, socks, baseline)

    print()
    level_cpu = cpu[CPU_GOAL_LEVEL]
    verdict = "goal met" if level_cpu < CPU_GOAL_PERCENT else "goal missed"
    print(f"CPU with {CPU_GOAL_LEVEL} idle connections: {level_cpu:.2f} % of a core "
          f"(goal: under {CPU_GOAL_PERCENT:g} %) -> {verdict}")
    median, worst, failures = latency[LATENCY_GOAL_LEVEL]
    met = failures == 0 and worst < LATENCY_GOAL_MS
    print(f"fresh request with {LATENCY_GOAL_LEVEL} idle connections: median {median:.2f} ms, "
          f"max {worst:.2f} ms, {failures} failed (goal: every one under "
          f"{LATENCY_GOAL_MS:g} ms) -> {'goal met' if met else 'goal missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
