#!/usr/bin/env python3
"""Arranges app/commands/ by role: the bridge to the page, the command table
and bodies, the operations behind them, and the OS layer.

Run from anywhere inside the checkout: `scripts/arrange-app.py`. Idempotent:
after merging a branch that still includes `app/commands/<file>` for a file
that moved, run it again and it rewrites just those includes.

  app/bridge/      dispatcher, argument decoding, JSON, runtime, progress,
                   questions to the page, wire paths, the handle and context
                   a body gets
  app/commands/    the command table and the bodies (commands.h, <group>.cpp)
  app/operations/  the work: extraction, compression, inspect, repair,
                   convert, ZIP edit, self-extractor builder, preview, drag,
                   tools, archive access, what the launch arguments ask for
  app/platform/    the process's private scratch folders
"""
import os
import re
import subprocess

ROOT = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                      check=True).stdout.strip()
os.chdir(ROOT)

ROLES = {
    "bridge": ["app_handle.h", "args", "context.h", "contract_test.cpp", "dispatcher", "dispatcher_errors.h",
               "dispatcher_test.cpp", "json", "overwrite", "progress", "runtime", "runtime_test.cpp", "wire_path",
               "wire_path_test.cpp"],
    "operations": ["archive_access", "archive_access_test.cpp", "compression", "compression_test.cpp", "convert",
                   "drag", "drag_test.cpp", "extraction", "extraction_test.cpp", "inspect",
                   "launch", "launch_test.cpp", "inspect_test.cpp",
                   "maintenance_support", "maintenance_test_support.h", "password_strength",
                   "password_strength_test.cpp", "preview", "repair", "repair_test.cpp", "sfx_builder",
                   "sfx_builder_test.cpp", "sfx_stub_blob.S.in", "tools.h", "tools_benchmark",
                   "tools_benchmark_test.cpp", "tools_files", "tools_files_test.cpp", "tools_hash",
                   "tools_hash_test.cpp", "tools_listing", "tools_listing_test.cpp", "tools_test_support.h",
                   "zip_edit", "zip_edit_test.cpp", "zip_tree"],
    "platform": ["process_scratch", "process_scratch_test.cpp"],
}


def files_of(item):
    if "." in item:
        return [item]
    return [item + ".h", item + ".cpp"]


def moves():
    out = {}
    for role, items in ROLES.items():
        for item in items:
            for name in files_of(item):
                out[f"app/commands/{name}"] = f"app/{role}/{name}"
    return out


def git_files(*patterns):
    res = subprocess.run(["git", "ls-files", "--", *patterns], capture_output=True, text=True, check=True).stdout
    return [f for f in res.split("\n") if f and not f.startswith(("third_party/", "build/")) and os.path.exists(f)]


def main():
    table = moves()
    for src, dst in table.items():
        if os.path.exists(src) and not os.path.exists(dst):
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            subprocess.run(["git", "mv", src, dst], check=True)
    headers = {src: dst for src, dst in table.items() if src.endswith(".h")}
    pattern = re.compile(r'#include "(' + "|".join(re.escape(h) for h in headers) + r')"')
    changed = 0
    for path in git_files("*.cpp", "*.h", "*.md"):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        new = pattern.sub(lambda m: f'#include "{headers[m.group(1)]}"', text)
        if path.endswith(".md"):
            new = re.sub(r"`(" + "|".join(re.escape(s) for s in table) + r")`", lambda m: f"`{table[m.group(1)]}`",
                         new)
        if new != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(new)
            changed += 1
    cmake = "app/CMakeLists.txt"
    with open(cmake) as f:
        text = f.read()
    text = text.replace("configure_file(commands/sfx_stub_blob.S.in", "configure_file(operations/sfx_stub_blob.S.in")
    with open(cmake, "w") as f:
        f.write(text)
    print(f"{changed} files rewritten")


if __name__ == "__main__":
    main()
