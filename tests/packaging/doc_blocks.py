#!/usr/bin/env python3
"""Writes the code blocks of a documentation page into files.

A fenced block preceded by the line "<!-- file: NAME -->" becomes the file
NAME; one preceded by "<!-- output: NAME -->" becomes NAME.expected, the
standard output that running NAME gives. Exits 1 when the page holds no such
block or a marker has no block after it.

usage: doc_blocks.py PAGE OUTPUT_DIR
"""
import pathlib
import re
import sys


def blocks(text):
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        marker = re.fullmatch(r"<!-- (file|output): (\S+) -->", lines[i].strip())
        i += 1
        if not marker:
            continue
        while i < len(lines) and not lines[i].strip():
            i += 1
        if i >= len(lines) or not lines[i].startswith("```"):
            raise SystemExit(f"{marker.group(0)}: no code block follows")
        body = []
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        i += 1
        name = marker.group(2) + (".expected" if marker.group(1) == "output" else "")
        yield name, "\n".join(body) + "\n"


def main():
    page, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    found = list(blocks(page.read_text(encoding="utf-8")))
    if not found:
        raise SystemExit(f"{page}: no marked code block")
    for name, body in found:
        (out / name).write_text(body, encoding="utf-8")
        print(name)


if __name__ == "__main__":
    main()
