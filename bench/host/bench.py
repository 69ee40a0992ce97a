#!/usr/bin/env python3
"""Start-up time, idle memory and size of the desktop host, beside a bare
WebKitGTK window. Run by hand under a display, for example:

  dbus-run-session -- xvfb-run -a -s "-screen 0 1600x900x24" \\
      python3 bench/host/bench.py build-host/velmora

Prints, for the host and the bare window: seconds from start to the page's
load-finished, and the PSS of the process and all its descendants (the web
and network processes) after it has been idle; then the host's stripped size.
Uses ports 48923-48932, like the host itself."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

IDLE_SECONDS = 5
RUNS = 3


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def fresh_env(home):
    env = dict(os.environ)
    env.update(HOME=home, XDG_CACHE_HOME=f"{home}/cache", XDG_DATA_HOME=f"{home}/data",
               XDG_CONFIG_HOME=f"{home}/config", WEBKIT_DISABLE_DMABUF_RENDERER="1", NO_AT_BRIDGE="1",
               VELMORA_API_BASE="http://127.0.0.1:1")
    return env


def wait_for_log(path, needle, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with open(path, encoding="utf-8") as f:
                if needle in f.read():
                    return True
        except OSError:
            pass
        time.sleep(0.005)
    return False


def measure_host(exe):
    home = tempfile.mkdtemp(prefix="velmora-bench-")
    try:
        start = time.monotonic()
        proc = subprocess.Popen([exe], env=fresh_env(home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ok = wait_for_log(f"{home}/cache/velmora/logs/client.log", "页面加载完成")
        loaded = time.monotonic() - start
        time.sleep(IDLE_SECONDS)
        pss = pss_kib(descendants(proc.pid))
        proc.terminate()
        proc.wait()
        return (loaded if ok else float("nan")), pss
    finally:
        shutil.rmtree(home, ignore_errors=True)


def measure_bare(exe):
    home = tempfile.mkdtemp(prefix="velmora-bench-")
    try:
        start = time.monotonic()
        proc = subprocess.Popen([exe], env=fresh_env(home), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = proc.stdout.readline()
        loaded = time.monotonic() - start if line.strip() == "loaded" else float("nan")
        time.sleep(IDLE_SECONDS)
        pss = pss_kib(descendants(proc.pid))
        proc.terminate()
        proc.wait()
        return loaded, pss
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    host = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/velmora")
    work = tempfile.mkdtemp(prefix="velmora-bench-bin-")
    bare = f"{work}/bare_window"
    flags = subprocess.check_output(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], text=True).split()
    subprocess.check_call(["cc", "-O2", os.path.join(os.path.dirname(__file__), "bare_window.c"), "-o", bare] + flags)

    for name, fn, exe in (("bare WebKitGTK window", measure_bare, bare), ("velmora", measure_host, host)):
        for run in range(RUNS):
            loaded, pss = fn(exe)
            print(f"{name:24s} run {run + 1}: load-finished {loaded:.3f} s, idle PSS {pss / 1024:.1f} MiB")

    stripped = f"{work}/velmora-stripped"
    subprocess.check_call(["strip", "-o", stripped, host])
    print(f"velmora executable: {os.path.getsize(host) / 1e6:.1f} MB, stripped {os.path.getsize(stripped) / 1e6:.1f} MB")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
