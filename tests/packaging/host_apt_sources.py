#!/usr/bin/env python3
"""Prints the Debian archive entries of this machine's apt sources, for a new
root of the same release: one "deb URI SUITE main" line per binary source
whose suite is CODENAME or CODENAME-something (updates, security). Reads
/etc/apt/sources.list and the *.list and *.sources files of
/etc/apt/sources.list.d (other files there are not apt's). Exits 1 when
there is none.

usage: host_apt_sources.py CODENAME
"""
import pathlib
import sys


def one_line_entries(text):
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if len(words) < 3 or words[0] != "deb":
            continue
        words = words[1:]
        if words[0].startswith("["):  # options: [arch=amd64 signed-by=...]
            while words and not words[0].endswith("]"):
                words = words[1:]
            words = words[1:]
        if len(words) >= 2:
            yield words[0], words[1]


def deb822_entries(text):
    for stanza in text.split("\n\n"):
        fields, key = {}, None
        for line in stanza.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0] in " \t" and key:
                fields[key] += " " + line.strip()
                continue
            key, _, value = line.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        for uri in fields.get("uris", "").split():
            for suite in fields.get("suites", "").split():
                yield uri, suite


def main():
    codename = sys.argv[1]
    etc = pathlib.Path("/etc/apt")
    files = [etc / "sources.list"] + sorted((etc / "sources.list.d").glob("*"))
    seen = []
    for path in files:
        if not path.is_file():
            continue
        text = path.read_text(errors="replace")
        if path.name.endswith(".sources"):
            entries = deb822_entries(text)
        elif path.name.endswith(".list"):
            entries = one_line_entries(text)
        else:
            continue
        for uri, suite in entries:
            if (suite == codename or suite.startswith(codename + "-")) and (uri, suite) not in seen:
                seen.append((uri, suite))
    for uri, suite in seen:
        print(f"deb {uri} {suite} main")
    return 0 if seen else 1


if __name__ == "__main__":
    sys.exit(main())
