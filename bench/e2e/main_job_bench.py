#!/usr/bin/env python3
"""Wall time of the kit's main job, step by step, median of several runs.

usage: main_job_bench.py BUILD_DIR [RUNS]

Runs scan-to-text under the virtual scanner, photographing the main job's
scene (the page on a desk, seed 1), with a local upload receiver and
prints, for each step (open, first frame, capture to pair, OCR, upload) and
for the whole job, the median over RUNS runs (default 5). Each run starts
from an empty cache of recognised layouts.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STEP = re.compile(r"^(open|preview|capture|ocr|upload): .*\((\d+) ms\)$")
MAIN_JOB_SCENE = ["--scene", "desk", "--seed", "1"]  # as tools/main-job
NAMES = {"open": "open", "preview": "first frame", "capture": "capture to pair", "ocr": "OCR", "upload": "upload"}


def main():
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    samples = {k: [] for k in list(NAMES) + ["total"]}
    with tempfile.TemporaryDirectory(prefix="scan-bench-") as tmp:
        port_file = os.path.join(tmp, "port")
        receiver = subprocess.Popen([sys.executable, os.path.join(TOP, "tests", "e2e", "receiver.py"), port_file,
                                     tmp, "600"])
        try:
            while not os.path.exists(port_file):
                time.sleep(0.05)
            url = f"http://127.0.0.1:{open(port_file).read()}/upload"
            for i in range(runs):
                out = os.path.join(tmp, f"run{i}")
                # Each run recognises its page anew: the engine keeps the
                # layouts it read, and every run scans the same page.
                env = dict(os.environ, XDG_CACHE_HOME=os.path.join(tmp, f"cache{i}"))
                t0 = time.monotonic()
                job = subprocess.run([os.path.join(build, "sim", "scansim"), "run", *MAIN_JOB_SCENE, "--",
                                      os.path.join(build, "examples", "scan-to-text", "scan-to-text"), "--out", out,
                                      "--ocrtool", os.path.join(build, "ocrtool", "ocrtool"), "--upload", url],
                                     capture_output=True, text=True, env=env)
                samples["total"].append((time.monotonic() - t0) * 1000)
                if job.returncode != 0:
                    sys.exit(f"run {i} failed:\n{job.stderr}")
                for line in job.stdout.splitlines():
                    m = STEP.match(line)
                    if m:
                        samples[m.group(1)].append(float(m.group(2)))
        finally:
            receiver.terminate()
            receiver.wait()
    print(f"main job, median of {runs} runs (ms)")
    for key, label in list(NAMES.items()) + [("total", "whole job (process start to exit)")]:
        print(f"  {label:36s} {statistics.median(samples[key]):8.0f}")


if __name__ == "__main__":
    main()
