"""What the benchmarks share: free ports, Debian's nginx, the headless test
host, and CPU accounting of child processes."""
import hashlib
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import time
import urllib.request

TOKEN = "bench-token"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(4 << 20):
            h.update(chunk)
    return h.hexdigest()


def wait_accepts(port, proc, what):
    for _ in range(1000):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            if proc.poll() is not None:
                sys.exit(f"{what} exited early")
            time.sleep(0.01)
    sys.exit(f"{what} did not start")


class Nginx:
    """Debian's nginx on a free port; locations maps a URL prefix to a folder,
    or to (folder, extra directives); http_extra goes at http level (a map, a zone)."""

    def __init__(self, work, locations, http_extra=""):
        self.port = free_port()
        blocks = []
        for prefix, target in locations.items():
            folder, extra = target if isinstance(target, tuple) else (target, "")
            blocks.append(f"    location {prefix} {{ alias {folder}/; {extra} }}")
        served = "\n".join(blocks)
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""master_process off; daemon off; worker_processes 1;
pid {work}/nginx.pid; error_log {work}/nginx-error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off; sendfile on; tcp_nopush on; keepalive_requests 10000;
  client_body_temp_path {work}; proxy_temp_path {work}; fastcgi_temp_path {work};
  uwsgi_temp_path {work}; scgi_temp_path {work};
  default_type application/octet-stream;
  {http_extra}
  server {{
    listen 127.0.0.1:{self.port};
{served}
  }}
}}
""")
        self.proc = subprocess.Popen(["/usr/sbin/nginx", "-p", work + "/", "-c", conf, "-e", f"{work}/nginx-error.log"])
        wait_accepts(self.port, self.proc, "nginx")

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class TestHost:
    """The headless test host on a free port, with its cache in work."""

    def __init__(self, exe, work, extra_env=None):
        env = dict(os.environ)
        env.update({
            "VELMORA_LOCAL_TOKEN": TOKEN,
            "VELMORA_TEST_PORT_BASE": str(free_port()),
            "XDG_CACHE_HOME": os.path.join(work, "cache"),
            "VELMORA_TMPREG_FILE": os.path.join(work, "tmp_registry.txt"),
        })
        env.update(extra_env or {})
        self.proc = subprocess.Popen([exe], stdout=subprocess.PIPE, env=env, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("listening "):
            sys.exit(f"test host said: {line!r}")
        self.base = line.split()[1]
        self.ids = 0

    def cpu_seconds(self, children=False):
        """User + system time; with children, that of its reaped children too."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = int(fields[11]) + int(fields[12])
        if children:
            ticks += int(fields[13]) + int(fields[14])
        return ticks / os.sysconf("SC_CLK_TCK")

    def call(self, method, payload, timeout=3600):
        """POST /local/<method>; the reply envelope."""
        req = urllib.request.Request(self.base + "/local/" + method, data=json.dumps(payload).encode(),
                                     method="POST",
                                     headers={"Authorization": "Bearer " + TOKEN,
                                              "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read())

    def status_kib(self, key):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0

    def reset_peak(self):
        with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
            f.write("5")

    def download(self, url, folder, name):
        self.ids += 1
        body = json.dumps({"TaskID": f"bench-{self.ids}", "URL": url, "SaveDir": folder,
                           "Filename": name, "Chunks": 10}).encode()
        req = urllib.request.Request(self.base + "/local/Download", data=body, method="POST",
                                     headers={"Authorization": "Bearer " + TOKEN,
                                              "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=3600) as r:
            reply = json.loads(r.read())
        if not reply.get("ok"):
            sys.exit(f"Download failed: {reply}")
        return reply["data"]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
