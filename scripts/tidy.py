#!/usr/bin/env python3
"""Runs clang-tidy (the checks in .clang-tidy) over our C++ sources, in
parallel, and fails on any finding.

    scripts/tidy.py BUILD [FOLDER...]

BUILD is a configured build folder (its compile_commands.json says how each
source is compiled); FOLDER limits the run to sources under src, tools or
tests (all three when none is given). The sources under src and tools need
only the configure step; those under tests include what the build's moc
step writes.

A source whose compile command, text, the project's headers and the checks
are unchanged since its last clean run is not checked again: clean runs are
remembered in BUILD/tidy-clean.<folders>.
"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import signal
import subprocess
import threading
import sys
from pathlib import Path

TIDY = os.environ.get("TALVO_CLANG_TIDY", "clang-tidy-22")
# Flags GCC takes that clang refuses.
GCC_ONLY = {"-fcoroutines"}
FOLDERS = ("src", "tools", "tests")


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = Path(sys.argv[1]).resolve()
    folders = sys.argv[2:] or list(FOLDERS)
    if any(f not in FOLDERS for f in folders):
        print(f"tidy: folders are {', '.join(FOLDERS)}", file=sys.stderr)
        return 2
    database = json.loads((build / "compile_commands.json").read_text())

    ours = [root / d for d in folders]
    entries = []
    for entry in database:
        source = Path(entry["file"])
        if not any(source.is_relative_to(d) for d in ours) or source.is_relative_to(build):
            continue
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        # The compiler's own warnings are GCC's to give, in the build.
        arguments = [a for a in arguments if a not in GCC_ONLY] + ["-w"]
        entries.append({"directory": entry["directory"], "file": str(source), "arguments": arguments})

    # clang-tidy reads its compile commands from a folder of their own.
    name = "-".join(folders)
    tidy_db = build / f"tidy-{name}"
    tidy_db.mkdir(exist_ok=True)
    (tidy_db / "compile_commands.json").write_text(json.dumps(entries))

    version = subprocess.run([TIDY, "--version"], capture_output=True, text=True, check=True).stdout
    shared = hashlib.sha256(version.encode())
    shared.update((root / ".clang-tidy").read_bytes())
    for folder in FOLDERS:
        for header in sorted((root / folder).rglob("*.h")):
            shared.update(str(header).encode())
            shared.update(header.read_bytes())

    clean_file = build / f"tidy-clean.{name}"
    clean = set(clean_file.read_text().split()) if clean_file.exists() else set()

    def key(entry):
        digest = shared.copy()
        digest.update(json.dumps(entry["arguments"]).encode())
        digest.update(Path(entry["file"]).read_bytes())
        return digest.hexdigest()

    keyed = [(entry, key(entry)) for entry in entries]
    todo = [(entry, k) for entry, k in keyed if k not in clean]

    running = set()
    lock = threading.Lock()
    stopping = threading.Event()

    def stop(*_):
        # Stopped from outside (the test command ended early): so do the
        # clang-tidy processes already started.
        stopping.set()
        with lock:
            for process in running:
                process.kill()
        os._exit(1)

    signal.signal(signal.SIGTERM, stop)

    def check(item):
        entry, k = item
        if stopping.is_set():
            return entry["file"], k, 1, ""
        process = subprocess.Popen([TIDY, "-p", str(tidy_db), "--quiet", entry["file"]],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        with lock:
            running.add(process)
        output, _ = process.communicate()
        with lock:
            running.discard(process)
        return entry["file"], k, process.returncode, output

    failed = []
    passed = set()
    workers = int(os.environ.get("TALVO_TIDY_JOBS", os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for source, k, code, output in pool.map(check, todo):
            if code == 0:
                passed.add(k)
                continue
            failed.append(source)
            lines = [line for line in output.splitlines()
                     if "warnings generated" not in line and "Suppressed" not in line
                     and "Use -header-filter" not in line]
            print("\n".join(lines), flush=True)

    # Only keys of the current sources are kept, so the file does not grow.
    current = {k for _, k in keyed}
    clean_file.write_text("\n".join(sorted((clean | passed) & current)) + "\n")

    print(f"clang-tidy ({' '.join(folders)}): {len(entries)} sources, {len(todo)} checked, "
          f"{len(failed)} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
