#!/usr/bin/env python3
"""Wall time of the kit's main job, step by step: medians with their spread.

usage: main_job_bench.py BUILD_DIR [--runs N] [--cores LIST]...

Runs scan-to-text under the virtual scanner (the main job's scene: the page on
a desk, seed 1, as tools/main-job) with a local upload receiver and
prints, for each step (open, first frame, capture to pair, OCR, upload) and
for the whole job, the median over the runs with the smallest and largest
value. Every job run starts from an empty cache of recognised layouts, so its
OCR step is a first recognition.

The page of every run is the same picture, and the engine keeps the layouts it
has recognised (its cache, under XDG_CACHE_HOME): a second recognition of the
same bytes reads them back instead of finding them again. The benchmark
therefore also runs ocrtool itself on the job's original, text (format 6) and
searchable PDF (format 4) apart, once from an empty cache (the first
recognition) and once with the layouts kept by an earlier run (the kept-layout
case). Each job is also run a second time with the cache its first run
filled, as a repeated `tools/main-job` on the unchanged page runs: its OCR
step reads the kept layouts and recognises nothing.

Each --cores LIST (taskset's form, e.g. 2,3) is a core set the runs are
pinned to; with several, the runs take them in turn, so a change in the
machine's load falls on each alike (default: one set, the first two cores this
process may use). Figures are given for each set.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STEP = re.compile(r"^(open|preview|capture|ocr|upload): .*\((\d+) ms\)$")
MAIN_JOB_SCENE = ["--scene", "desk", "--seed", "1"]  # as tools/main-job
NAMES = {"open": "open", "preview": "first frame", "capture": "capture to pair", "ocr": "OCR (text and PDF)",
         "upload": "upload"}
OCR_CASES = [("text, first recognition", "6", False), ("PDF, first recognition", "4", False),
             ("text, layouts kept", "6", True), ("PDF, layouts kept", "4", True)]


def spread(values):
    return f"{statistics.median(values):8.0f}  ({min(values):.0f}-{max(values):.0f})"


def timed(argv, env):
    t0 = time.monotonic()
    done = subprocess.run(argv, capture_output=True, text=True, env=env)
    took = (time.monotonic() - t0) * 1000
    if done.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed:\n{done.stdout}{done.stderr}")
    return took


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cores", action="append", default=[])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if not args.cores:
        mine = sorted(os.sched_getaffinity(0))
        args.cores = [",".join(str(c) for c in mine[:2])]
    if not shutil.which("taskset"):
        sys.exit("taskset is needed (package util-linux)")
    ocrtool = os.path.join(build, "ocrtool", "ocrtool")
    keys = list(NAMES) + ["total"] + [c[0] for c in OCR_CASES] + [f"again {k}" for k in list(NAMES) + ["total"]]
    samples = {cores: {k: [] for k in keys} for cores in args.cores}
    with tempfile.TemporaryDirectory(prefix="scan-bench-") as tmp:
        port_file = os.path.join(tmp, "port")
        receiver = subprocess.Popen([sys.executable, os.path.join(TOP, "tests", "e2e", "receiver.py"), port_file,
                                     tmp, "3600"])
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(port_file):
                if time.monotonic() > deadline:
                    sys.exit("the upload receiver did not start")
                time.sleep(0.05)
            url = f"http://127.0.0.1:{open(port_file).read()}/upload"
            for i in range(args.runs):
                for cores in args.cores:
                    pin = ["taskset", "-c", cores]
                    s = samples[cores]
                    out = os.path.join(tmp, f"run{i}-{cores}")
                    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(tmp, f"cache{i}-{cores}"))
                    # The job from an empty cache, then again with the layouts it kept.
                    for prefix in ("", "again "):
                        t0 = time.monotonic()
                        job = subprocess.run(pin + [os.path.join(build, "sim", "scansim"), "run", *MAIN_JOB_SCENE,
                                                    "--", os.path.join(build, "examples", "scan-to-text",
                                                                       "scan-to-text"),
                                                    "--out", out + prefix.strip(), "--ocrtool", ocrtool,
                                                    "--upload", url],
                                             capture_output=True, text=True, env=env)
                        s[prefix + "total"].append((time.monotonic() - t0) * 1000)
                        if job.returncode != 0:
                            sys.exit(f"run {i} on cores {cores} failed:\n{job.stderr}")
                        for line in job.stdout.splitlines():
                            m = STEP.match(line)
                            if m:
                                s[prefix + m.group(1)].append(float(m.group(2)))
                    # The job's original, recognised by ocrtool alone: from an
                    # empty cache, then with the layouts that run kept.
                    original = os.path.join(out, "original.jpg")
                    cache = os.path.join(tmp, f"ocr-cache{i}-{cores}")
                    for label, fmt, kept in OCR_CASES:
                        shutil.rmtree(cache, ignore_errors=True)
                        if kept:
                            timed(pin + [ocrtool, "English", fmt, original, os.path.join(out, "prime.out")],
                                  dict(os.environ, XDG_CACHE_HOME=cache))
                        s[label].append(timed(pin + [ocrtool, "English", fmt, original,
                                                     os.path.join(out, "bench.out")],
                                              dict(os.environ, XDG_CACHE_HOME=cache)))
        finally:
            receiver.terminate()
            receiver.wait()
    for cores in args.cores:
        s = samples[cores]
        print(f"main job on cores {cores}, median (min-max) of {args.runs} runs, ms; every job from an empty cache")
        for key, label in list(NAMES.items()) + [("total", "whole job (process start to exit)")]:
            if s[key]:
                print(f"  {label:36s} {spread(s[key])}")
        print(f"the same job again on cores {cores}, its OCR from the layouts the first run kept, ms")
        for key, label in [("ocr", NAMES["ocr"] + ", layouts kept"), ("total", "whole job (process start to exit)")]:
            if s["again " + key]:
                print(f"  {label:36s} {spread(s['again ' + key])}")
        print(f"ocrtool alone on the job's original, cores {cores}, ms")
        for label, _, _ in OCR_CASES:
            print(f"  {label:36s} {spread(s[label])}")


if __name__ == "__main__":
    main()
