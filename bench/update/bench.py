#!/usr/bin/env python3
"""The self-update's download and verification beside curl. Run by hand (never
by CI), for example:

  ninja -C build bench_update_download
  python3 bench/update/bench.py build/bench/bench_update_download --rounds 9

For each size (16 and 64 MiB of random bytes by default) the script signs the
file with scripts/sign-release.sh and a throwaway Ed25519 key, serves it from
Debian's nginx on 127.0.0.1 (sendfile on), and alternates, round by round:
  update     the driver: statement fetched and accepted with the key's public
             half, the release downloaded into memory and its SHA-256 checked
             against the statement, exactly as the updater does before it
             replaces anything;
  curl       `curl -o <file>` of the same address;
  curl-null  `curl -o /dev/null` (the loopback ceiling, for reference).
Every run is checked against the file's SHA-256. Times run from the first
request to the verified body (the driver's own clock; the statement's fetch and
check included) or to the last byte written (curl's time_total): process
start-up and exit are left out of both, since the driver digests the body once
more after its clock stops, for this script's check. Wall-clock times of the
whole processes are printed too. Prints MB/s (10^6 bytes) medians with their
ranges, update / curl (goal >= 0.9), and the driver's peak resident memory above
its resident size just before the download (goal <= file size + 16 MiB).

With --restart, also prints, as a figure only, the time from the update call
(what "立即更新" sends) to the successor's listening line: a copy of
velmora-testhost in a temporary folder installs velmora-testhost-next padded
to 16 MiB, signed as 9.0.0.0 with the build folder's test key."""
import argparse
import http.client
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchkit import TOKEN, Nginx, TestHost, sha256_file  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MIB = 1024 * 1024
SPEED_GOAL = 0.9
RSS_SLACK_MIB = 16


def make_file(path, size):
    with open("/dev/urandom", "rb") as r, open(path, "wb") as w:
        left = size
        while left:
            n = min(left, 16 * MIB)
            w.write(r.read(n))
            left -= n


def throwaway_key(work):
    """A fresh Ed25519 key: the PEM path and the base64 of the raw public half."""
    pem = os.path.join(work, "bench-release-key.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", pem], check=True,
                   stdout=subprocess.DEVNULL)
    der = subprocess.run(["openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER"], check=True,
                         stdout=subprocess.PIPE).stdout
    pub = subprocess.run(["base64", "-w0"], input=der[-32:], check=True,
                         stdout=subprocess.PIPE).stdout.decode().strip()
    return pem, pub


def run_update(driver, url, key, env):
    t0 = time.monotonic()
    p = subprocess.run([driver, url, key], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       env=env, timeout=600)
    dt = time.monotonic() - t0
    if p.returncode != 0:
        sys.exit(f"driver failed ({p.returncode}): {p.stderr.strip()}")
    words = p.stdout.split()
    fields = dict(zip(words[0::2], words[1::2]))
    return dt, fields


def run_curl(url, out):
    """(curl's time_total, wall-clock seconds of the process)."""
    t0 = time.monotonic()
    p = subprocess.run(["curl", "-s", "-f", "-o", out, "-w", "%{time_total}", url], check=True, timeout=600,
                       stdout=subprocess.PIPE, text=True)
    return float(p.stdout), time.monotonic() - t0


def stop_successor(base):
    """ShellWindowClose on the successor (it may quit before answering), then waits for its port."""
    req = urllib.request.Request(base + "/local/ShellWindowClose", data=b"{}", method="POST",
                                 headers={"Authorization": "Bearer " + TOKEN, "Content-Type": "application/json"})
    try:
        urllib.request.urlopen(req, timeout=10).read()
    except (OSError, http.client.HTTPException):
        pass
    port = int(base.rsplit(":", 1)[1])
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        except OSError:
            return
        time.sleep(0.1)
    print(f"  warning: the successor on {base} still serves 15 s after ShellWindowClose")


def restart_figure(build, work, www, nginx):
    """Seconds from the update call to the successor's listening line, and the call's own time."""
    root = os.path.join(work, "restart")
    bin_dir = os.path.join(root, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    exe = os.path.join(bin_dir, "velmora-testhost")
    shutil.copyfile(os.path.join(build, "velmora-testhost"), exe)
    os.chmod(exe, 0o755)
    release = os.path.join(www, "velmora-testhost-next")
    shutil.copyfile(os.path.join(build, "velmora-testhost-next"), release)
    # Trailing bytes leave an ELF file runnable: pad the build to the size being measured.
    with open(release, "ab") as f:
        f.truncate(max(16 * MIB, os.path.getsize(release)))
    key = os.path.join(build, "update-test-key", "release-test-key.pem")
    subprocess.run(["bash", os.path.join(REPO, "scripts", "sign-release.sh"), release, key, "9.0.0.0"],
                   check=True, stdout=subprocess.DEVNULL)

    # Only a successor may carry the handshake variable.
    os.environ.pop("VELMORA_UPDATE_READY_FD", None)
    host = TestHost(exe, root, {"HOME": root})
    lines = []
    seen = threading.Condition()

    def read():
        for line in host.proc.stdout:
            with seen:
                lines.append((time.monotonic(), line.strip()))
                seen.notify_all()

    threading.Thread(target=read, daemon=True).start()
    successor = None
    try:
        t0 = time.monotonic()
        reply = host.call("ShellDownloadAndUpdate", {"url": nginx.url("/r/velmora-testhost-next")}, timeout=120)
        replied = time.monotonic() - t0
        if not reply.get("ok"):
            sys.exit(f"update refused: {reply}")
        with seen:
            if not seen.wait_for(lambda: any(l.startswith("listening ") for _, l in lines), timeout=60):
                sys.exit(f"no listening line from the successor; saw {lines}")
            stamp, line = next((t, l) for t, l in lines if l.startswith("listening "))
        successor = line.split()[1]
        host.proc.wait(timeout=30)
        return stamp - t0, replied
    finally:
        if successor:
            stop_successor(successor)
        if host.proc.poll() is None:
            host.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("driver", help="path of bench_update_download")
    ap.add_argument("--sizes-mib", default="16,64")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--work", default=None, help="folder for the files (default: a new one under /tmp)")
    ap.add_argument("--restart", metavar="BUILD_DIR", default=None,
                    help="also time an update of a test host copy to its listening successor")
    args = ap.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="velmora-updbench-")
    www = os.path.join(work, "www")
    out_dir = os.path.join(work, "out")
    os.makedirs(www, exist_ok=True)
    os.makedirs(out_dir, exist_ok=True)
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"))
    pem, pub = throwaway_key(work)
    sizes = [int(s) for s in args.sizes_mib.split(",")]
    files = {}
    for mib in sizes:
        path = os.path.join(www, f"velmora-{mib}m")
        make_file(path, mib * MIB)
        subprocess.run(["bash", os.path.join(REPO, "scripts", "sign-release.sh"), path, pem, "9.0.0.0"],
                       check=True, stdout=subprocess.DEVNULL)
        files[mib] = (path, sha256_file(path))

    nginx = Nginx(work, {"/r/": www})
    try:
        for mib in sizes:
            path, want = files[mib]
            size = mib * MIB
            url = nginx.url("/r/" + os.path.basename(path))
            times = {"update": [], "curl": [], "curl-null": []}
            walls = {"update": [], "curl": [], "curl-null": []}
            growth = []
            for _ in range(args.rounds):
                wall, fields = run_update(args.driver, url, pub, env)
                if int(fields["bytes"]) != size or fields["sha256"] != want:
                    sys.exit(f"update: {fields['bytes']} bytes, sha256 {fields['sha256']}; want {size}, {want}")
                times["update"].append(float(fields["seconds"]))
                walls["update"].append(wall)
                growth.append((int(fields["hwm_after_kib"]) - int(fields["rss_before_kib"])) / 1024)

                out = os.path.join(out_dir, "out.bin")
                for tool, target in (("curl", out), ("curl-null", "/dev/null")):
                    total, wall = run_curl(url, target)
                    times[tool].append(total)
                    walls[tool].append(wall)
                if sha256_file(out) != want:
                    sys.exit("curl: sha256 mismatch")
                os.remove(out)
            report(mib, size, args.rounds, times, walls, growth)
        if args.restart:
            listening, replied = restart_figure(os.path.abspath(args.restart), work, www, nginx)
            print("\n== restart (figure only): velmora-testhost -> velmora-testhost-next padded to 16 MiB ==")
            print(f"  update call to the successor's listening line  {listening * 1000:.0f} ms")
            print(f"  update call to its reply                       {replied * 1000:.0f} ms")
    finally:
        nginx.stop()
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


def report(mib, size, rounds, times, walls, growth):
    print(f"\n== {mib} MiB, {rounds} alternating rounds, nginx on 127.0.0.1 (sendfile on) ==")
    speed = {}
    for tool, runs in times.items():
        rates = sorted(size / 1e6 / t for t in runs)
        speed[tool] = statistics.median(rates)
        wall = statistics.median(size / 1e6 / t for t in walls[tool])
        print(f"  {tool:10s} {speed[tool]:8.1f} MB/s   (range {rates[0]:.1f}-{rates[-1]:.1f};"
              f" whole process {wall:.1f} MB/s)")
    ratio = speed["update"] / speed["curl"]
    verdict = "pass" if ratio >= SPEED_GOAL else "FAIL"
    print(f"  update / curl -o file   {ratio:5.2f}   (goal >= {SPEED_GOAL}: {verdict})")
    print(f"  update / curl -o /dev/null {speed['update'] / speed['curl-null']:5.2f}")
    limit = mib + RSS_SLACK_MIB
    peak = max(growth)
    verdict = "pass" if peak <= limit else "FAIL"
    print(f"  peak RSS growth {peak:.1f} MiB (median {statistics.median(growth):.1f})   "
          f"(goal <= {limit} MiB: {verdict})")


if __name__ == "__main__":
    main()
