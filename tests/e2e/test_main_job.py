#!/usr/bin/env python3
"""End to end: scan a page with the virtual scanner, recognise it, upload it.

Runs the scan-to-text host example under `scansim run` into a temporary
folder, with a local HTTP receiver for the upload, and checks what came out.

usage: test_main_job.py SCANSIM SCAN_TO_TEXT OCRTOOL PAGE_TEXT_FILE
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCANSIM, SCAN_TO_TEXT, OCRTOOL, PAGE_TEXT = sys.argv[1:5]
del sys.argv[1:5]

OUTPUT_NAMES = ["preview.jpg", "original.jpg", "laser.jpg", "page.txt", "page.pdf"]
# What tools/main-job has the scanner photograph unless told otherwise.
MAIN_JOB_SCENE = ["--scene", "desk", "--seed", "1"]
STEPS = ["open", "preview", "capture", "ocr", "upload"]
LOG_LINE = re.compile(r"^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] (\w+): .*\r$")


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


def jpeg_size(path):
    """(width, height) from the first start-of-frame marker of a JPEG file."""
    data = open(path, "rb").read()
    assert data[:2] == b"\xff\xd8", f"{path} is not a JPEG"
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            raise AssertionError(f"{path}: bad marker at {i}")
        marker = data[i + 1]
        length = int.from_bytes(data[i + 2:i + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return (int.from_bytes(data[i + 7:i + 9], "big"), int.from_bytes(data[i + 5:i + 7], "big"))
        i += 2 + length
    raise AssertionError(f"{path}: no start-of-frame marker")


class Receiver:
    """The local upload receiver, in its own process."""

    def __init__(self, directory):
        self.dir = directory
        port_file = os.path.join(directory, "port")
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "receiver.py"), port_file, directory, "900"])
        deadline = time.monotonic() + 60
        while not os.path.exists(port_file):
            if time.monotonic() > deadline:
                raise RuntimeError("upload receiver did not start")
            time.sleep(0.05)
        self.url = f"http://127.0.0.1:{open(port_file).read()}/upload"

    def uploads(self):
        return sorted(f for f in os.listdir(self.dir) if f.startswith("upload-") and f.endswith(".bin"))

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


def send_control(path, line, timeout=60):
    deadline = time.monotonic() + timeout
    while True:
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.connect(path)
                s.sendall(line.encode() + b"\n")
                reply = s.makefile().readline().strip()
                return reply
        except (FileNotFoundError, ConnectionRefusedError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.02)


class MainJob(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="scan-e2e-")
        self.out = os.path.join(self.tmp.name, "out")
        self.addCleanup(self.tmp.cleanup)

    def scan(self, extra_job=(), control=None, gate=None, scanner=()):
        """Starts the job under the virtual scanner, with the `scanner` options.
        With `gate`, the job waits until that file exists, so faults can be set
        before it opens the scanner."""
        cmd = [SCANSIM, "run", *scanner]
        if control:
            cmd += ["--control", control]
        cmd += ["--"]
        if gate:
            cmd += ["sh", "-c", 'while [ ! -e "$0" ]; do sleep 0.01; done; exec "$@"', gate]
        cmd += [SCAN_TO_TEXT, "--out", self.out, "--ocrtool", OCRTOOL, *extra_job]
        return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_scan_recognise_upload(self):
        # The main job's own scene: the page lying on a desk.
        receiver = Receiver(self.tmp.name)
        self.addCleanup(receiver.close)
        proc = self.scan(extra_job=["--upload", receiver.url], scanner=MAIN_JOB_SCENE)
        stdout, stderr = proc.communicate(timeout=180)
        self.assertEqual(proc.returncode, 0, stdout + stderr)

        files = {n: os.path.join(self.out, n) for n in OUTPUT_NAMES}
        self.assertEqual(jpeg_size(files["original.jpg"]), (3264, 2448))
        self.assertEqual(jpeg_size(files["laser.jpg"])[0], 1536)
        self.assertEqual(jpeg_size(files["preview.jpg"])[0], 1536)

        reference = open(PAGE_TEXT, encoding="utf-8").read()
        text = open(files["page.txt"], encoding="utf-8").read()
        self.assertLessEqual(char_error_rate(reference, text), 0.02)
        pdf_text = subprocess.run(["pdftotext", files["page.pdf"], "-"], capture_output=True, text=True,
                                  check=True).stdout
        self.assertLessEqual(char_error_rate(reference, pdf_text), 0.02)

        uploads = receiver.uploads()
        self.assertEqual(len(uploads), 1)
        body = open(os.path.join(self.tmp.name, uploads[0]), "rb").read()
        content_type, _, form = body.partition(b"\n")
        self.assertTrue(content_type.startswith(b"multipart/form-data"), content_type)
        pdf = open(files["page.pdf"], "rb").read()
        self.assertIn(b"\r\n\r\n" + pdf + b"\r\n--", form)

        lines = open(os.path.join(self.out, "scan.log"), "rb").read().decode().split("\n")
        self.assertEqual(lines[-1], "")
        steps = []
        for line in lines[:-1]:
            m = LOG_LINE.match(line)
            self.assertIsNotNone(m, repr(line))
            steps.append(m.group(1))
        self.assertEqual(steps, STEPS)

    def test_camera_like_page_is_recognised(self):
        # The page as a document camera photographs it: tilted, unevenly lit,
        # soft and grainy. The whole chain still reads it back.
        proc = self.scan(scanner=["--camera", "7"])
        stdout, stderr = proc.communicate(timeout=300)
        self.assertEqual(proc.returncode, 0, stdout + stderr)
        self.assertEqual(jpeg_size(os.path.join(self.out, "original.jpg")), (3264, 2448))
        reference = open(PAGE_TEXT, encoding="utf-8").read()
        text = open(os.path.join(self.out, "page.txt"), encoding="utf-8").read()
        self.assertLessEqual(char_error_rate(reference, text), 0.03)
        pdf_text = subprocess.run(["pdftotext", os.path.join(self.out, "page.pdf"), "-"], capture_output=True,
                                  text=True, check=True).stdout
        self.assertLessEqual(char_error_rate(reference, pdf_text), 0.03)

    def scene_text(self, scene):
        """Scans the scene and returns its truth's text and the text read."""
        truth = os.path.join(self.tmp.name, "truth.json")
        proc = self.scan(scanner=[*scene, "--truth", truth])
        stdout, stderr = proc.communicate(timeout=300)
        self.assertEqual(proc.returncode, 0, stdout + stderr)
        return json.load(open(truth))["text"], open(os.path.join(self.out, "page.txt"), encoding="utf-8").read()

    def test_tilted_two_column_page_is_read_title_first(self):
        reference, text = self.scene_text(["--scene", "desk", "--seed", "21", "--content", "two-column",
                                           "--tilt", "18", "--turn", "7"])
        self.assertTrue(normalise(text).startswith("The Quiet Work of Bees Early on a spring morning"), text)
        self.assertLessEqual(char_error_rate(reference, text), 0.01, text)

    def test_open_book_is_read(self):
        reference, text = self.scene_text(["--scene", "book", "--seed", "2"])
        self.assertLessEqual(char_error_rate(reference, text), 0.03, text)

    def test_unplug_during_still_pair(self):
        control = os.path.join(self.tmp.name, "control")
        gate = os.path.join(self.tmp.name, "go")
        proc = self.scan(control=control, gate=gate, extra_job=["--timeout", "5"])
        self.assertEqual(send_control(control, "unplug-during-still").split()[0], "ok")
        open(gate, "w").close()
        stdout, stderr = proc.communicate(timeout=120)
        self.assertNotEqual(proc.returncode, 0)
        error_lines = [l for l in stderr.splitlines() if l.startswith("scan-to-text: ")]
        self.assertEqual(len(error_lines), 1, stderr)
        self.assertRegex(error_lines[0], "still pair")
        left = sorted(os.listdir(self.out))
        for name in ["original.jpg", "laser.jpg", "page.txt", "page.pdf"]:
            self.assertNotIn(name, left)
        self.assertEqual([n for n in left if "part" in n], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
