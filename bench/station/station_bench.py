#!/usr/bin/env python3
"""The scan station's speed, as ratios against references of the same run.

usage: station_bench.py BUILD_DIR [--cores LIST] [--rounds N] [--seconds S]

Starts scanstation under the virtual scanner (30 frames a second, a document
of a sheet per round, at least four) pinned to the cores LIST (taskset; default 2-5) and prints:

  * frames a viewer gets per second against the frames the camera sent
    (goal at least 0.97, with one viewer and with four);
  * the preview's delay, from the moment the station read a frame to the
    moment a viewer has it whole, against the camera's frame interval (goal
    at most two intervals; the few milliseconds between the camera and the
    station's read are not in it);
  * capture to thumbnail (the page stored and its thumbnail served);
  * capture to text against one ocrtool run on the same page with an empty
    layout cache (goal at most 1.2); each round captures a sheet of its own,
    so no capture reads layouts the station kept from an earlier one;
  * the station's CPU time per viewer, in per cent of one core.

Each figure is the median of N rounds (default 5) with its spread (min-max).
Exits 1 when a goal it prints is missed.
"""
import argparse
import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

GOALS_MISSED = []


def spread(values, fmt="{:.3f}"):
    return f"{fmt.format(statistics.median(values))} ({fmt.format(min(values))}-{fmt.format(max(values))})"


def control(path, line):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    s.sendall((line + "\n").encode())
    reply = s.makefile().readline().strip()
    s.close()
    return reply


def camera_frames(ctl):
    reply = control(ctl, "status")
    return int(reply.split("frames=")[1].split()[0])


class Viewer(threading.Thread):
    """Reads /api/preview, counting whole frames and their delays."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.frames = 0
        self.delays = []
        self.counting = False
        self.stop = False

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        conn.request("GET", "/api/preview")
        res = conn.getresponse()
        while not self.stop:
            line = res.readline()
            if not line:
                return
            if not line.startswith(b"--"):
                continue
            headers = {}
            while True:
                h = res.readline().strip()
                if not h:
                    break
                k, _, v = h.decode().partition(":")
                headers[k.strip().lower()] = v.strip()
            res.read(int(headers["content-length"]))
            now = time.time() * 1000
            res.readline()
            if self.counting:
                self.frames += 1
                self.delays.append(now - int(headers["x-time"]))


def station_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def window(port, ctl, pid, viewers, seconds):
    """Camera fps, each viewer's fps, their delays and the station's CPU share."""
    vs = [Viewer(port) for _ in range(viewers)]
    for v in vs:
        v.start()
    time.sleep(1.0)  # every viewer has its stream
    f0, c0, t0 = camera_frames(ctl), station_cpu(pid), time.monotonic()
    for v in vs:
        v.counting = True
    time.sleep(seconds)
    for v in vs:
        v.counting = False
    f1, c1, t1 = camera_frames(ctl), station_cpu(pid), time.monotonic()
    for v in vs:
        v.stop = True
    camera = (f1 - f0) / (t1 - t0)
    return camera, [v.frames / (t1 - t0) for v in vs], [d for v in vs for d in v.delays], (c1 - c0) / (t1 - t0)


def state(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/state", timeout=60) as r:
        return json.load(r)


def post(port, path, body):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=json.dumps(body).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=60) as r:
        return json.load(r)


def wait(what, fn, limit=300):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        v = fn()
        if v:
            return v
        time.sleep(0.005)
    sys.exit(f"station_bench: timed out waiting for {what}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--cores", default="2-5")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=5)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    with tempfile.TemporaryDirectory(prefix="station-bench-") as tmp:
        pages = []
        words = ["Amber", "Bishop", "Copper", "Thunder", "Meadow", "Harbour", "Lantern", "Orchard", "Pebble",
                 "Quarry", "Saddle", "Timber"]
        sheets = max(4, a.rounds)
        for i in range(sheets):
            w = f"{words[i % len(words)]}{'' if i < len(words) else i // len(words) + 1}"
            p = os.path.join(tmp, f"page{i}.png")
            text = f"{w} page\n\n" + "\n".join(f"{w} row of words {'more ' * (l % 4)}{l}" for l in range(12))
            subprocess.run(["convert", "-size", "1632x1224", "xc:#3a3a3a", "-fill", "white", "-draw",
                            "polygon 180,90 1470,110 1450,1140 160,1120", "-font", "DejaVu-Sans", "-pointsize", "34",
                            "-fill", "black", "-annotate", "+240+200", text, p], check=True)
            pages.append(p)
        ctl = os.path.join(tmp, "control")
        env = dict(os.environ, SCANCORE_LOG="off", XDG_CACHE_HOME=os.path.join(tmp, "cache-station"))
        sim = subprocess.Popen(["taskset", "-c", a.cores, os.path.join(build, "sim/scansim"), "run", "--fps", "30",
                                "--document", ",".join(pages), "--control", ctl, "--",
                                os.path.join(build, "station/scanstation"), "--port", "0", "--data",
                                os.path.join(tmp, "data"), "--ocrtool", os.path.join(build, "ocrtool/ocrtool")],
                               stdout=subprocess.PIPE, text=True, env=env)
        try:
            line = sim.stdout.readline()
            port = int(line.rsplit(":", 1)[1].strip("/\n"))
            pid = int(subprocess.run(["pgrep", "-P", str(sim.pid), "-x", "scanstation"], capture_output=True,
                                     text=True).stdout.split()[0])
            wait("the camera", lambda: state(port)["camera"] == "connected")
            time.sleep(2)
            print(f"scan station on cores {a.cores}, camera at 30 fps, {a.rounds} rounds of {a.seconds:g} s")
            idle_cpu, results = [], {1: [], 4: []}
            for _ in range(a.rounds):
                idle_cpu.append(window(port, ctl, pid, 0, a.seconds)[3])
                for n in (1, 4):
                    results[n].append(window(port, ctl, pid, n, a.seconds))
            for n in (1, 4):
                ratios = [min(r[1]) / r[0] for r in results[n]]
                ok = statistics.median(ratios) >= 0.97
                print(f"viewer frames / camera frames, {n} viewer{'s' if n > 1 else ''} (slowest): "
                      f"{spread(ratios)}  goal >= 0.97 {'met' if ok else 'MISSED'}")
                if not ok:
                    GOALS_MISSED.append("frame rate")
            interval = 1000 / statistics.median([r[0] for r in results[1]])
            delays = [statistics.median(r[2]) / interval for r in results[1] + results[4]]
            ok = statistics.median(delays) <= 2
            print(f"preview delay / frame interval ({interval:.1f} ms): {spread(delays)}  goal <= 2 "
                  f"{'met' if ok else 'MISSED'}")
            if not ok:
                GOALS_MISSED.append("delay")
            for n in (1, 4):
                per = [(r[3] - i) / n * 100 for r, i in zip(results[n], idle_cpu)]
                print(f"station CPU per viewer, {n} viewer{'s' if n > 1 else ''}: {spread(per, '{:.1f}')} % of a core"
                      f" (idle station: {spread([i * 100 for i in idle_cpu], '{:.1f}')} %)")

            thumb, text = [], []
            for r in range(a.rounds):
                control(ctl, f"turn {r + 1}")
                time.sleep(1.5)
                before = len(state(port)["document"]["pages"])
                t0 = time.monotonic()
                post(port, "/api/capture", {})
                s = wait("the page", lambda: (lambda s: s if len(s["document"]["pages"]) > before else None)(state(port)))
                page = s["document"]["pages"][-1]["id"]
                urllib.request.urlopen(f"http://127.0.0.1:{port}/api/pages/{page}/thumbnail", timeout=60).read()
                thumb.append((time.monotonic() - t0) * 1000)
                wait("the text", lambda: (lambda p: p["text"] or p["status"] == "error")(
                    next(p for p in state(port)["document"]["pages"] if p["id"] == page)))
                text.append(time.monotonic() - t0)
                wait("the PDF", lambda: next(p for p in state(port)["document"]["pages"] if p["id"] == page)["status"]
                     in ("done", "error"))
            original = os.path.join(tmp, "data/documents/Document/pages/p1.jpg")
            reference = []
            for r in range(a.rounds):
                renv = dict(os.environ, XDG_CACHE_HOME=os.path.join(tmp, f"cache-ref{r}"))
                t0 = time.monotonic()
                subprocess.run(["taskset", "-c", a.cores, os.path.join(build, "ocrtool/ocrtool"), "eng", "6", original,
                                os.path.join(tmp, f"ref{r}.txt")], check=True, env=renv, stdout=subprocess.DEVNULL)
                reference.append(time.monotonic() - t0)
            print(f"capture to thumbnail: {spread(thumb, '{:.0f}')} ms")
            ratio = statistics.median(text) / statistics.median(reference)
            ok = ratio <= 1.2
            print(f"capture to text: {spread(text, '{:.2f}')} s; one ocrtool run: {spread(reference, '{:.2f}')} s; "
                  f"ratio {ratio:.2f}  goal <= 1.2 {'met' if ok else 'MISSED'}")
            if not ok:
                GOALS_MISSED.append("capture to text")
        finally:
            sim.terminate()
            try:
                sim.wait(timeout=120)
            except subprocess.TimeoutExpired:
                print("the station did not end within 120 s of its stop signal")
                GOALS_MISSED.append("stop")
                for child in subprocess.run(["pgrep", "-P", str(sim.pid)], capture_output=True,
                                            text=True).stdout.split():
                    os.kill(int(child), 9)
                sim.kill()
                sim.wait()
    if GOALS_MISSED:
        print("missed: " + ", ".join(GOALS_MISSED))
        sys.exit(1)


if __name__ == "__main__":
    main()
