#!/usr/bin/env python3
"""The scenes from the command line: `scansim scene` draws a scene and its
ground truth to files, `scansim run --scene ... --truth FILE` writes the truth
before the command runs, and mistakes are told with exit status 2.

usage: test_scene_cli.py SCANSIM
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCANSIM = sys.argv[1]
del sys.argv[1]
SMALL = ["--still-size", "816x612"]


def jpeg_size(data):
    """(width, height) from the first start-of-frame marker."""
    assert data[:2] == b"\xff\xd8", "not a JPEG"
    i = 2
    while i + 9 < len(data):
        marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return int.from_bytes(data[i + 7:i + 9], "big"), int.from_bytes(data[i + 5:i + 7], "big")
        i += 2 + length
    raise AssertionError("no start-of-frame marker")


class SceneCommand(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="scansim-scene-")
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def scene(self, *args, out="scene.jpg"):
        proc = subprocess.run([SCANSIM, "scene", *args, "--out", self.path(out)], capture_output=True, text=True,
                              timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return open(self.path(out), "rb").read()

    def test_desk_scene_and_its_truth(self):
        jpeg = self.scene("--scene", "desk", "--seed", "3", "--desk", "cloth", *SMALL)
        self.assertEqual(jpeg_size(jpeg), (816, 612))
        truth = json.load(open(self.path("scene.json")))
        self.assertEqual((truth["scene"], truth["seed"], truth["desk"]), ("desk", 3, "cloth"))
        self.assertEqual((truth["width"], truth["height"]), (816, 612))
        self.assertEqual(len(truth["pages"]), 1)
        corners = truth["pages"][0]["corners"]
        self.assertEqual(len(corners), 4)
        for x, y in corners:
            self.assertTrue(0 <= x <= 816 and 0 <= y <= 612, corners)
        self.assertTrue(truth["text"].startswith("Notes on Keeping Old Letters\n\n"))
        self.assertEqual(truth["pages"][0]["text"], truth["text"])
        self.assertTrue(0 <= truth["turn"] < 360 and 0 <= truth["tilt"] <= 25)
        # The same options draw the same scene, byte for byte.
        self.assertEqual(self.scene("--scene", "desk", "--seed", "3", "--desk", "cloth", *SMALL, out="again.jpg"), jpeg)
        self.assertEqual(open(self.path("again.json")).read(), open(self.path("scene.json")).read())

    def test_book_has_two_pages_and_parameters_are_kept(self):
        self.scene("--scene", "book", "--seed", "8", "--turn", "10", "--tilt", "5", "--light", "0.2", "--shadow", "0",
                   "--content", "two-column", *SMALL)
        truth = json.load(open(self.path("scene.json")))
        self.assertEqual(truth["scene"], "book")
        self.assertEqual(len(truth["pages"]), 2)
        self.assertEqual((truth["turn"], truth["tilt"], truth["light"], truth["shadow"]), (10, 5, 0.2, 0))
        self.assertEqual(truth["content"], "two-column")
        self.assertTrue(truth["pages"][0]["text"].startswith("The Quiet Work of Bees"))
        self.assertEqual(truth["text"], truth["pages"][0]["text"] + "\n" + truth["pages"][1]["text"])

    def test_truth_file_can_be_named(self):
        self.scene("--scene", "flat", "--content", "two-column", "--truth", self.path("t.json"), *SMALL)
        truth = json.load(open(self.path("t.json")))
        self.assertEqual(truth["pages"][0]["corners"], [[0, 0], [816, 0], [816, 612], [0, 612]])
        self.assertFalse(os.path.exists(self.path("scene.json")))

    def test_camera_page_corners(self):
        self.scene("--camera", "7", *SMALL)
        corners = json.load(open(self.path("scene.json")))["pages"][0]["corners"]
        # The camera-like page fills about 95 % of the picture.
        self.assertTrue(all(0 < x < 80 or 736 < x < 816 for x, _ in corners), corners)

    def test_mistakes_are_told(self):
        cases = [
            ["--scene", "moon"],
            ["--scene", "desk", "--turn", "400"],
            ["--scene", "desk", "--tilt", "x"],
            ["--scene", "desk", "--light", "0.9"],
            ["--scene", "desk", "--desk", "glass"],
            ["--content", "three-column"],
            ["--scene", "desk", "--camera", "3"],
            ["--tilt", "5"],
            ["--seed", "-1"],
            ["--vid", "04fc"],
            ["--scene", "desk", "--page", "/nonexistent/page.png"],
            ["--still-size", "9000x100"],
        ]
        for args in cases:
            with self.subTest(args=args):
                proc = subprocess.run([SCANSIM, "scene", *args, "--out", self.path("bad.jpg")], capture_output=True,
                                      text=True, timeout=120)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertTrue(proc.stderr.startswith("scansim: "), proc.stderr)
                self.assertFalse(os.path.exists(self.path("bad.jpg")))
        proc = subprocess.run([SCANSIM, "scene", "--scene", "desk"], capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 2)
        self.assertIn("--out", proc.stderr)

    def test_run_writes_the_truth_before_the_command(self):
        self.scene("--scene", "book", "--seed", "4", *SMALL)
        copy = self.path("copy.json")
        proc = subprocess.run([SCANSIM, "run", "--scene", "book", "--seed", "4", *SMALL, "--truth", self.path("run.json"),
                               "--", "cp", self.path("run.json"), copy], capture_output=True, text=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(open(copy).read(), open(self.path("scene.json")).read())
        proc = subprocess.run([SCANSIM, "run", "--scene", "desk", "--shadow", "0.7", "--", "true"], capture_output=True,
                              text=True, timeout=120)
        self.assertEqual(proc.returncode, 2)
        self.assertIn("shadow", proc.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
