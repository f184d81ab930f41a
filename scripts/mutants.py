#!/usr/bin/env python3
"""Puts small faults (mutants) into a copy of the tree, one at a time, and
checks that the tests catch each: a mutant that every test lets through
marks a missing test. Slow (a build and a test run per mutant), so it is not
part of scripts/test.sh.

    scripts/mutants.py [--list] [name...]      (default: every mutant)

The copy lives in build-mutants/tree (the working tree as it is, not only
what is committed) and keeps its build between runs. Exit status 1 when a
mutant survives or no longer applies."""

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
COPY = ROOT / "build-mutants" / "tree"
JOBS = os.environ.get("TAVELIN_JOBS", "4")

# name, file, text, replacement, ctest regex of the tests that must fail
MUTANTS = [
    ("reply port stays open after its reply",
     "src/bridge/quillon_platform.cpp",
     "        engine->closePort(pending->port);\n", "",
     "^tst_bridge$"),
    ("synchronous call of a missing export answers a default",
     "src/bridge/quillon_platform.h",
     "            record = step(*this, fn);\n        } catch (const std::exception &error) {\n"
     "            throw CoreCallError(QStringLiteral(\"EXECUTE_SYNC_ABORT\"), QString::fromUtf8(error.what()), callSite(op));\n",
     "            record = step(*this, fn);\n        } catch (const std::exception &) {\n            return R();\n",
     "^tst_bridge$"),
    ("an event nobody handles without a fallback is an error",
     "src/bridge/platform_ffi.cpp",
     "        if (!handled && self->m_fallbackCallback) {\n",
     "        if (!handled && !self->m_fallbackCallback)\n            throw std::runtime_error(\"no handler\");\n"
     "        if (!handled && self->m_fallbackCallback) {\n",
     "^tst_bridge$"),
    ("mainGetOptions hands out secrets",
     "core/src/option_handlers.cpp",
     'globalOptions().section("", false)', 'globalOptions().section("", true)',
     "^tst_core$"),
    ("store written in place",
     "core/src/config_store.cpp",
     "    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);\n",
     "    temp = path;\n    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);\n",
     "^tst_core$"),
    ("damaged store removed, not kept aside",
     "core/src/config_store.cpp",
     "    if (::rename(path.c_str(), target.c_str()) != 0) {\n",
     "    if (::unlink(path.c_str()) != 0) {\n",
     "^tst_core$"),
    ("new key kept in memory only",
     "core/src/secret_box.cpp",
     "    const int linked = ::link(temp.c_str(), keyPath().c_str());\n",
     "    const int linked = 0;\n",
     "^tst_core$"),
    ("user name of 1024 bytes not read back",
     "runner/common/account_profile.cpp",
     "lineFeed > kMaxUserNameBytes", "lineFeed >= kMaxUserNameBytes",
     "^tst_runner$"),
    ("Windows window keeps its taskbar button",
     "runner/win32/win32_window.cpp",
     "        taskbar->DeleteTab(window);\n", "",
     "^win32_tst_engine_window$"),
    ("running Windows window not shown on a plain start",
     "runner/win32/runner_entry.cpp",
     "        ShowWindow(running, SW_SHOWNORMAL);\n", "",
     "^win32_entry$"),
]


def run(command, log):
    with open(log, "w") as out:
        return subprocess.run(command, cwd=COPY, stdout=out, stderr=subprocess.STDOUT).returncode


def copy_tree():
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                           check=True, capture_output=True).stdout.split(b"\0")
    for name in filter(None, files):
        source = ROOT / os.fsdecode(name)
        target = COPY / os.fsdecode(name)
        if not source.is_file():
            continue  # deleted in the working tree
        if target.is_file() and target.read_bytes() == source.read_bytes():
            continue  # unchanged: keeps its time, so nothing rebuilds
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, target)


def main():
    args = sys.argv[1:]
    if args[:1] == ["--list"]:
        for mutant in MUTANTS:
            print(mutant[0])
        return 0
    chosen = [m for m in MUTANTS if not args or m[0] in args]
    if args and len(chosen) != len(args):
        print("unknown mutant; --list names them", file=sys.stderr)
        return 2
    COPY.mkdir(parents=True, exist_ok=True)
    copy_tree()
    logs = COPY.parent / "logs"
    logs.mkdir(exist_ok=True)
    env_note = "(ccache: set CCACHE_DIR to share the cache)" if "CCACHE_DIR" not in os.environ else ""
    os.environ["CCACHE_BASEDIR"] = str(COPY)
    os.environ["CCACHE_NOHASHDIR"] = "1"
    os.environ["CCACHE_SLOPPINESS"] = "pch_defines,time_macros,include_file_mtime,include_file_ctime"
    os.environ["QT_QPA_PLATFORM"] = "offscreen"
    print(f"building the copy in {COPY} {env_note}", flush=True)
    if run(["cmake", "--preset", "default"], logs / "configure.log") != 0 or \
            run(["cmake", "--build", "--preset", "default", "-j", JOBS], logs / "build.log") != 0:
        print(f"the unchanged copy does not build: {logs}/build.log")
        return 1
    if run(["ctest", "--preset", "default", "-R", "|".join(m[4] for m in chosen)], logs / "baseline.log") != 0:
        print(f"the unchanged copy fails its tests: {logs}/baseline.log")
        return 1

    failures = 0
    for index, (name, file, text, replacement, tests) in enumerate(chosen):
        path = COPY / file
        original = path.read_text()
        if original.count(text) != 1:
            print(f"NOT APPLIED  {name}: the text is not once in {file}")
            failures += 1
            continue
        started = time.monotonic()
        log = logs / f"mutant-{index:02}.log"
        try:
            path.write_text(original.replace(text, replacement))
            if run(["cmake", "--build", "--preset", "default", "-j", JOBS], log) != 0:
                verdict, caught = "NOT BUILT", False
            else:
                caught = run(["ctest", "--preset", "default", "-R", tests, "--output-on-failure"], log) != 0
                verdict = "caught" if caught else "SURVIVED"
        finally:
            path.write_text(original)
        failures += 0 if caught else 1
        print(f"{verdict:12} {name} ({tests}, {time.monotonic() - started:.0f} s, {log})", flush=True)
    # Leaves the copy built as the tree is.
    run(["cmake", "--build", "--preset", "default", "-j", JOBS], logs / "build.log")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
