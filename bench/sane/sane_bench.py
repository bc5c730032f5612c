#!/usr/bin/env python3
"""A full-page scan through the SANE backend against its reference, in one run.

usage: sane_bench.py BUILD_DIR [RUNS] [CORES]

Under one virtual scanner (scansim run), pinned with taskset to CORES
(default "2,3"), it alternates RUNS times (default 7) between
  scan:      scanimage -d scancore:04fc:1101 --format=pnm -o scan.pnm
  reference: sane_capture_reference (opencam, first preview frame, capture,
             pair, original JPEG to a file, freedevice), then
             djpeg -outfile ref.ppm original.jpg
Both are fresh processes that open the scanner, take one 3264 x 2448 photo
and write the same decoded pixels (24 MB PPM) to a file. It prints the median
wall time of each and their ratio (the goal: at most 1.2).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GOAL = 1.2


def timed(cmds, env):
    start = time.perf_counter()
    for cmd in cmds:
        subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def pnm_size(path):
    with open(path, "rb") as f:
        lines = [l for l in f.read(256).split(b"\n") if not l.startswith(b"#")]
    width, height = lines[1].split()
    return lines[0].decode(), int(width), int(height)


def inner(build, runs, tmp):
    env = dict(os.environ)
    env.update(SANE_CONFIG_DIR=os.path.join(tmp, "conf"), LD_LIBRARY_PATH=os.path.join(build, "sane"),
               XDG_CACHE_HOME=os.path.join(tmp, "cache"))
    scan_pnm = os.path.join(tmp, "scan.pnm")
    ref_jpg = os.path.join(tmp, "original.jpg")
    ref_ppm = os.path.join(tmp, "ref.ppm")
    scan = [["scanimage", "-d", "scancore:04fc:1101", "--format=pnm", "-o", scan_pnm]]
    reference = [[os.path.join(build, "bench", "sane", "sane_capture_reference"), os.path.join(tmp, "laser.data"),
                  ref_jpg], ["djpeg", "-outfile", ref_ppm, ref_jpg]]
    timed(scan, env)       # warm-up: the laser file is fetched once by each
    timed(reference, env)
    samples = {"scan": [], "reference": []}
    for _ in range(runs):
        samples["scan"].append(timed(scan, env))
        samples["reference"].append(timed(reference, env))
    if pnm_size(scan_pnm) != pnm_size(ref_ppm):
        sys.exit(f"the outputs differ: {pnm_size(scan_pnm)} against {pnm_size(ref_ppm)}")
    scan_ms = statistics.median(samples["scan"]) * 1000
    ref_ms = statistics.median(samples["reference"]) * 1000
    ratio = scan_ms / ref_ms
    print(f"full-page scan, {pnm_size(scan_pnm)[1]} x {pnm_size(scan_pnm)[2]} to PNM, median of {runs}:")
    scan = samples["scan"]
    ref = samples["reference"]
    print(f"  scanimage through the backend:          {scan_ms:7.1f} ms ({min(scan) * 1000:.1f}-{max(scan) * 1000:.1f})")
    print(f"  capture to pair + djpeg (reference):    {ref_ms:7.1f} ms ({min(ref) * 1000:.1f}-{max(ref) * 1000:.1f})")
    print(f"  ratio {ratio:.2f} (goal at most {GOAL}): {'met' if ratio <= GOAL else 'MISSED'}")
    if ratio > GOAL:
        sys.exit(1)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inner":
        inner(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        return
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    cores = sys.argv[3] if len(sys.argv) > 3 else "2,3"
    for tool in ("scanimage", "djpeg", "taskset"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed (packages sane-utils, libjpeg-turbo-progs, util-linux)")
    with tempfile.TemporaryDirectory(prefix="sane-bench-") as tmp:
        os.makedirs(os.path.join(tmp, "conf"))
        os.makedirs(os.path.join(tmp, "cache"))
        with open(os.path.join(tmp, "conf", "dll.conf"), "w") as f:
            f.write("scancore\n")
        shutil.copy(os.path.join(HERE, "..", "..", "sane", "scancore.conf"), os.path.join(tmp, "conf"))
        inner_run = subprocess.run(["taskset", "-c", cores, os.path.join(build, "sim", "scansim"), "run", "--",
                                    sys.executable, os.path.abspath(__file__), "--inner", build, str(runs), tmp])
    print(f"(pinned to cores {cores} with taskset; the virtual scanner shares them)")
    sys.exit(inner_run.returncode)


if __name__ == "__main__":
    main()
