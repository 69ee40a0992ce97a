#!/usr/bin/env python3
"""Checks that source files only depend downwards.

C++ under src/: every file belongs to a layer by its folder, and may include
project headers of its own layer or the layers below it. OS headers (POSIX,
Windows) belong in src/platform/ only, so the rest stays portable.

Pages under frontend/src/lib/: plain logic that the components, composables,
stores and views build on; it must not import any of them, nor a .vue file.

Prints one line per violation and exits 1 when there is any.
Usage: scripts/check_layers.py [repository root]
"""

from __future__ import annotations

import os
import re
import sys
from pathlib import Path, PurePosixPath

# Lowest first; a file may include headers of its own layer or a lower one.
LAYERS = ["base", "platform", "core", "localserver", "app"]
RANK = {name: i for i, name in enumerate(LAYERS)}

CPP_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".hh", ".ipp", ".inl"}
PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s*"((?:core|platform|localserver|app)/[^"]+)"')
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s*<([^>]+)>")
# Headers that tie a file to one operating system.
OS_HEADERS = {
    "unistd.h", "fcntl.h", "dirent.h", "poll.h", "signal.h", "spawn.h", "netdb.h",
    "pthread.h", "termios.h", "dlfcn.h", "pwd.h", "grp.h",
    "windows.h", "winsock2.h", "ws2tcpip.h", "shlobj.h", "shellapi.h", "io.h",
}
OS_HEADER_PREFIXES = ("sys/", "arpa/", "netinet/", "net/", "linux/", "mach/")

FRONTEND_LIB_FORBIDDEN = {"components", "composables", "stores", "views"}
IMPORT_SPECS = [
    re.compile(r"""\bfrom\s*(['"])([^'"\n]+)\1"""),  # import … from '…', export … from '…'
    re.compile(r"""\bimport\s*(['"])([^'"\n]+)\1"""),  # import '…'
    re.compile(r"""\bimport\s*\(\s*(['"])([^'"\n]+)\1"""),  # import('…')
]
FRONTEND_SUFFIXES = {".ts", ".tsx", ".js", ".mjs", ".vue"}


def layer_of(src_relative: PurePosixPath) -> str | None:
    """The layer of a path relative to src/ (a file or an included header)."""
    parts = src_relative.parts
    if not parts:
        return None
    top = parts[0]
    if top == "core":
        if len(parts) > 1 and parts[1] in ("errors", "context"):
            return "base"
        return "core"
    if top in ("platform", "localserver", "app"):
        return top
    return None


def is_os_header(header: str) -> bool:
    return header.lower() in OS_HEADERS or header.startswith(OS_HEADER_PREFIXES)


def check_cpp(root: Path) -> list[str]:
    problems: list[str] = []
    src = root / "src"
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in CPP_SUFFIXES:
            continue
        rel = PurePosixPath(path.relative_to(src).as_posix())
        own = layer_of(rel)
        shown = path.relative_to(root).as_posix()
        if own is None:
            problems.append(f"{shown}:1: not in any layer (src/core, src/platform, src/localserver, src/app)")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for lineno, line in enumerate(text.splitlines(), start=1):
            m = PROJECT_INCLUDE.match(line)
            if m:
                header = m.group(1)
                theirs = layer_of(PurePosixPath(header))
                if theirs is not None and RANK[theirs] > RANK[own]:
                    problems.append(f"{shown}:{lineno}: {own} includes {header} ({theirs})")
                continue
            m = SYSTEM_INCLUDE.match(line)
            if m and own != "platform" and is_os_header(m.group(1)):
                problems.append(f"{shown}:{lineno}: {own} includes OS header <{m.group(1)}> (only platform may)")
    return problems


def strip_js_comments(text: str) -> str:
    """Blanks out comments, keeping line breaks so line numbers stay right."""

    def blank(m: re.Match[str]) -> str:
        return re.sub(r"[^\n]", " ", m.group(0))

    # Strings first so that '//' inside a string is not taken for a comment.
    pattern = re.compile(r"""('(?:\\.|[^'\\\n])*'|"(?:\\.|[^"\\\n])*"|`(?:\\.|[^`\\])*`)|(//[^\n]*|/\*.*?\*/)""", re.S)
    return pattern.sub(lambda m: m.group(1) if m.group(1) else blank(m), text)


def check_frontend_lib(root: Path) -> list[str]:
    problems: list[str] = []
    fsrc = root / "frontend" / "src"
    lib = fsrc / "lib"
    if not lib.is_dir():
        return problems
    for path in sorted(lib.rglob("*")):
        if not path.is_file() or path.suffix not in FRONTEND_SUFFIXES or "node_modules" in path.parts:
            continue
        shown = path.relative_to(root).as_posix()
        text = strip_js_comments(path.read_text(encoding="utf-8", errors="replace"))
        for pattern in IMPORT_SPECS:
            for m in pattern.finditer(text):
                spec = m.group(2)
                lineno = text.count("\n", 0, m.start(2)) + 1
                if spec.startswith("."):
                    target = os.path.normpath(os.path.join(os.path.dirname(path), spec))
                elif spec.startswith("@/"):
                    target = os.path.normpath(os.path.join(fsrc, spec[2:]))
                else:
                    continue  # a package
                try:
                    in_src = PurePosixPath(Path(target).relative_to(fsrc).as_posix())
                except ValueError:
                    in_src = None
                reason = None
                if spec.endswith(".vue"):
                    reason = "a .vue file"
                elif in_src is not None and in_src.parts and in_src.parts[0] in FRONTEND_LIB_FORBIDDEN:
                    reason = f"{in_src.parts[0]}/"
                if reason:
                    problems.append(f"{shown}:{lineno}: lib imports {spec} ({reason})")
    return problems


def main(argv: list[str]) -> int:
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    problems = check_cpp(root) + check_frontend_lib(root)
    for p in problems:
        print(p)
    if problems:
        print(f"check_layers: {len(problems)} dependency violation(s); see the layer table in DEVELOPERS.md",
              file=sys.stderr)
        return 1
    print("check_layers: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
