#!/usr/bin/env python3
"""Summarises a sanitizer test run: tests run and passed (from CTest's log),
and the reports grouped by the first frame in the project's own code, or by
the library the report came from when no frame is ours."""
import collections
import os
import re
import sys

kind, logs, root = sys.argv[1], sys.argv[2], os.path.realpath(sys.argv[3])

ctest = open(os.path.join(logs, "ctest.log"), encoding="utf-8", errors="replace").read()
m = re.search(r"(\d+)% tests passed, (\d+) tests failed out of (\d+)", ctest)
if m:
    total, failed = int(m.group(3)), int(m.group(2))
    print(f"{kind}: {total} tests run, {total - failed} passed, {failed} failed")
else:
    print(f"{kind}: no test summary in {logs}/ctest.log")

START = re.compile(r"(ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|runtime error:)")
# AddressSanitizer: "#0 0x55c0 in func /path/file.cpp:55" or "#1 0x55c0 (/lib/x.so+0x1)";
# ThreadSanitizer: "#0 func /path/file.cpp:55 (module+0x1)" or "#4 <null> <null> (lib.so+0x1)".
FRAME = re.compile(r"#\d+ 0x[0-9a-f]+ (?:in (\S+) )?\(?([^\s()]+?)(?::(\d+))?(?::\d+)?\)?(?: \(.*\))?$")
TSAN_FRAME = re.compile(r"#\d+ (.+?) (\S+?)(?::(\d+))?(?::\d+)? \(([^()+]+)\+0x[0-9a-f]+\)$")

# Where a report's access stacks end and its allocation and thread-creation
# stacks begin: only the accesses say whose code raced.
ACCESS_END = re.compile(r"^\s+(Location is|Thread T|Mutex M)")

def first_frame(lines):
    """The first stack frame in our own sources, else the first library."""
    library = None
    for line in lines:
        if ACCESS_END.search(line):
            break
        t = TSAN_FRAME.search(line.strip())
        f = None if t else FRAME.search(line.strip())
        if t:
            func, where, lineno = t.group(1), t.group(2), t.group(3)
            if where == "<null>":
                where = t.group(4)
        elif f:
            func, where, lineno = f.group(1) or "?", f.group(2), f.group(3)
        else:
            continue
        path = os.path.realpath(where) if where.startswith("/") else where
        if path.startswith(root + "/src/") or path.startswith(root + "/tests/"):
            rel = os.path.relpath(path, root)
            return f"{rel}:{lineno or '?'} {func}"
        if library is None and ".so" in where:
            library = os.path.basename(where.split("+")[0])
    return f"(library) {library or 'unknown'}"

reports = collections.Counter()
expected = 0
for name in sorted(os.listdir(logs)):
    if name == "ctest.log":
        continue
    # Reports a test provokes on purpose (a death test's crash) are filed apart.
    if ".expected." in name:
        expected += 1
        continue
    text = open(os.path.join(logs, name), encoding="utf-8", errors="replace").read().splitlines()
    starts = [i for i, l in enumerate(text) if START.search(l)]
    for n, i in enumerate(starts):
        end = starts[n + 1] if n + 1 < len(starts) else len(text)
        head = START.search(text[i]).group(1)
        if head == "runtime error:":
            where = re.match(r"(\S+):(\d+):\d+: runtime error", text[i].strip())
            key = os.path.relpath(where.group(1), root) + ":" + where.group(2) if where else first_frame(text[i:end])
        else:
            key = first_frame(text[i:end])
        reports[f"{head.replace('ERROR: ', '').replace('WARNING: ', '')} at {key}"] += 1

print(f"{kind}: {sum(reports.values())} sanitizer reports"
      + (f" ({expected} provoked on purpose by death tests, left out)" if expected else ""))
for key, count in reports.most_common():
    print(f"  {count:4d}  {key}")
sys.exit(1 if reports else 0)
