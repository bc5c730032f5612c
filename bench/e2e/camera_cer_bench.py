#!/usr/bin/env python3
"""Character error rate of the whole chain on camera-like pages, with
`tesseract` (default settings) on the same pictures beside it.

usage: camera_cer_bench.py BUILD_DIR [SEED ...]      (default seeds 1 to 5)

For each seed, scans the built-in page under `scansim run --camera SEED` with
the scan-to-text host example (libscancore, then ocrtool with its engine) and
compares the text it wrote with the page's own text; then runs `tesseract
original.jpg -` on the original image that the same scan saved. The flat page
(no --camera) is measured first, for comparison; the camera-like pages are
summed up by their median with the smallest and the largest value. Goal: at
most 3 % for the chain on every camera-like page; exits 1 when it is missed.
"""
import os
import statistics
import subprocess
import sys
import tempfile

GOAL = 0.03


def normalise(text):
    return " ".join(text.split())


def char_error_rate(reference, hypothesis):
    """Edit distance between the normalised texts over the reference length."""
    a, b = normalise(reference), normalise(hypothesis)
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1] / max(1, len(a))


def reference_text(build, tmp):
    path = os.path.join(build, "tests", "e2e", "default_page.txt")
    if not os.path.exists(path):
        path = os.path.join(tmp, "default_page.txt")
        subprocess.run([os.path.join(build, "tests", "e2e", "e2e_page_text"), path], check=True)
    return open(path, encoding="utf-8").read()


def scan(build, out, seed):
    cmd = [os.path.join(build, "sim", "scansim"), "run"]
    if seed is not None:
        cmd += ["--camera", str(seed)]
    cmd += ["--", os.path.join(build, "examples", "scan-to-text", "scan-to-text"), "--out", out,
            "--ocrtool", os.path.join(build, "ocrtool", "ocrtool")]
    job = subprocess.run(cmd, capture_output=True, text=True)
    if job.returncode != 0:
        sys.exit(f"scan with seed {seed} failed:\n{job.stdout}{job.stderr}")
    return open(os.path.join(out, "page.txt"), encoding="utf-8").read()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    seeds = [int(s) for s in sys.argv[2:]] or [1, 2, 3, 4, 5]
    rows = []
    with tempfile.TemporaryDirectory(prefix="camera-cer-") as tmp:
        reference = reference_text(build, tmp)
        for seed in [None] + seeds:
            out = os.path.join(tmp, f"seed-{seed}")
            chain = char_error_rate(reference, scan(build, out, seed))
            tess = subprocess.run(["tesseract", os.path.join(out, "original.jpg"), "-"], capture_output=True,
                                  text=True, check=True).stdout
            rows.append((seed, chain, char_error_rate(reference, tess)))

    print("character error rate on the built-in page (3264x2448 original image)")
    print(f"  {'page':16s} {'chain':>8s} {'tesseract':>10s}")
    for seed, chain, tess in rows:
        label = "flat" if seed is None else f"camera seed {seed}"
        print(f"  {label:16s} {chain * 100:7.2f}% {tess * 100:9.2f}%")
    camera = rows[1:]
    worst = max(c for _, c, _ in camera)
    for name, column in (("chain", 1), ("tesseract", 2)):
        values = [row[column] * 100 for row in camera]
        print(f"  camera pages, {name:9s} median {statistics.median(values):.2f}% "
              f"({min(values):.2f}-{max(values):.2f}%, {len(values)} pages)")
    print(f"  chain worst {worst * 100:.2f}% (goal <= {GOAL * 100:.0f}%): {'met' if worst <= GOAL else 'MISSED'}")
    return 0 if worst <= GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
