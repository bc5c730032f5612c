#!/usr/bin/env python3
"""Every measured figure of the README and the docs names the command that prints it.

usage: figures_have_commands.py SOURCE_DIR

A figure is a text that gives a median of runs or rounds ("median of 7 runs",
"median (min-max) of 7 runs", "medians of `--runs` runs", a table's "median
(min-max)" column). Within a few lines of it there must be a
benchmark's command naming a program under bench/ that exists in the tree,
and the cores it ran on. Exits 1 naming each figure that lacks either.
"""
import os
import re
import sys

FIGURE = re.compile(r"\bmedians?( \(min-max\))? of (the )?([0-9]+|`)|\bmedian \(min-max\)")
COMMAND = re.compile(r"\b(?:build/)?bench/([A-Za-z0-9_]+)/([A-Za-z0-9_.]+)")
CORES = re.compile(r"\b(cores?|CPUs?)\b|taskset -c|--cores")
WINDOW = 8  # lines before and after a figure


def bench_exists(source, folder, name):
    """bench/FOLDER/NAME is a script of the tree or a program built from bench/FOLDER."""
    path = os.path.join(source, "bench", folder)
    if not os.path.isdir(path):
        return False
    if os.path.exists(os.path.join(path, name)):
        return True
    lists = os.path.join(path, "CMakeLists.txt")
    if not os.path.exists(lists):
        return False
    with open(lists, encoding="utf-8") as f:
        return re.search(rf"add_executable\(\s*{re.escape(name)}\b", f.read()) is not None


def problems(source, name, text):
    lines = text.splitlines()
    found = []
    for number, line in enumerate(lines):
        if not FIGURE.search(line):
            continue
        window = "\n".join(lines[max(0, number - WINDOW):number + WINDOW + 1])
        commands = [m for m in COMMAND.finditer(window) if bench_exists(source, m.group(1), m.group(2))]
        if not commands:
            found.append(f"{name}:{number + 1}: a figure without a benchmark command near it: {line.strip()}")
        elif not CORES.search(window):
            found.append(f"{name}:{number + 1}: a figure that does not say on which cores: {line.strip()}")
    return found


def check_the_checker(source):
    """The check finds a figure without its command and accepts one with it."""
    bare = "Recognition takes 1.2 s (median of 5 runs).\n"
    spread = "Recognition takes 1.2 s (1.1-1.4), median (min-max) of 5 runs on cores 4,5.\n"
    named = "Recognition takes 1.2 s (median of 5 runs) on cores 4,5:\n\n    bench/e2e/main_job_bench.py build\n"
    wrong = "Recognition takes 1.2 s (median of 5 runs) on cores 4,5:\n\n    bench/e2e/no_such_bench.py build\n"
    uncored = "Recognition takes 1.2 s (median of 5 runs):\n\n    bench/e2e/main_job_bench.py build\n"
    assert len(problems(source, "bare", bare)) == 1, "a figure without a command was not found"
    assert len(problems(source, "spread", spread)) == 1, "a figure with its spread and no command was not found"
    assert problems(source, "named", named) == [], "a figure with its command was refused"
    assert len(problems(source, "wrong", wrong)) == 1, "a command naming no benchmark was accepted"
    assert len(problems(source, "uncored", uncored)) == 1, "a figure without its cores was accepted"


def main():
    source = os.path.abspath(sys.argv[1])
    check_the_checker(source)
    pages = [os.path.join(source, "README.md")]
    docs = os.path.join(source, "docs")
    pages += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    man = os.path.join(docs, "man")
    if os.path.isdir(man):
        pages += sorted(os.path.join(man, n) for n in os.listdir(man))
    found = []
    figures = 0
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = f.read()
        figures += sum(1 for line in text.splitlines() if FIGURE.search(line))
        found += problems(source, os.path.relpath(page, source), text)
    for problem in found:
        print(problem)
    print(f"{figures} figures in {len(pages)} pages, {len(found)} without their command or cores")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
