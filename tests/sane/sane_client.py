#!/usr/bin/python3
"""A python-sane client of the scancore backend, driven by the tests.

usage: sane_client.py list
       sane_client.py scan OUT [OPTION=VALUE...]   scan once, pixels to OUT
       sane_client.py unplug                       scan; waits for "go" on standard
                                                   input after the first line, then
                                                   reads on; relists after "plugged"
       sane_client.py start-after-unplug           opens, waits for "go", starts
       sane_client.py cancel                       cancels in the middle, scans again
       sane_client.py button                       waits for the photo button, scans

Every step prints one line on standard output.
"""
import select
import sys
import time

import sane

DEVICE = "scancore:04fc:1101"
DEADLINE = 60


def say(*words):
    print(*words, flush=True)


def set_options(dev, settings):
    for setting in settings:
        key, _, value = setting.partition("=")
        option = dev[key.replace("-", "_")]
        if option.type == sane._sane.TYPE_BOOL:
            value = value == "yes"
        elif option.type == sane._sane.TYPE_FIXED:
            value = float(value)
        elif option.type == sane._sane.TYPE_INT:
            value = int(value)
        setattr(dev, key.replace("-", "_"), value)


def listed():
    return [d for d in sane.get_devices() if d[0] == DEVICE]


def wait_until(done, limit=DEADLINE):
    end = time.monotonic() + limit
    while not done():
        if time.monotonic() > end:
            return False
        time.sleep(0.02)
    return True


def scan(out, settings):
    dev = sane.open(DEVICE)
    set_options(dev, settings)
    dev.start()
    fmt, last, (width, height), depth, bpl = dev.get_parameters()
    say("params", fmt, last, width, height, depth, bpl)
    readable, _, _ = select.select([dev.fileno()], [], [], DEADLINE)
    say("select", "readable" if readable else "silent")
    image = dev.snap()
    with open(out, "wb") as f:
        f.write(image.tobytes())
    say("size", image.size[0], image.size[1], image.mode)
    dev.close()


def unplug():
    dev = sane.open(DEVICE)
    dev.start()
    state = {"lines": 0}

    def progress(lines, total):
        state["lines"] = lines
        if lines == 1:
            say("reading", total)
            sys.stdin.readline()

    try:
        dev.snap(progress=progress)
        say("complete")
    except sane._sane.error as e:
        say("error", state["lines"], e)
    dev.close()
    say("gone" if wait_until(lambda: not listed()) else "still-listed")
    sys.stdin.readline()
    say("back" if wait_until(lambda: listed()) else "not-listed")
    dev = sane.open(DEVICE)
    dev.start()
    image = dev.snap()
    say("size", image.size[0], image.size[1], image.mode)
    dev.close()


def start_after_unplug():
    dev = sane.open(DEVICE)
    say("open")
    sys.stdin.readline()
    try:
        dev.start()
        say("started")
    except sane._sane.error as e:
        say("error", e)
    dev.close()


def cancel():
    dev = sane.open(DEVICE)
    dev.start()

    def progress(lines, total):
        if lines == 10:
            dev.cancel()

    try:
        dev.snap(progress=progress)
        say("complete")
    except sane._sane.error as e:
        say("error", e)
    dev.start()
    image = dev.snap()
    say("size", image.size[0], image.size[1], image.mode)
    dev.close()


def button(out):
    dev = sane.open(DEVICE)
    # The sensor "scan" is shadowed by SaneDev.scan(): read it by its index.
    pressed = lambda: dev.dev.get_option(dev["scan"].index)
    say("pressed" if pressed() else "idle")
    # Each line read is a press of the button; a photo the stream lost is
    # answered "idle", and the test presses again.
    while True:
        if not sys.stdin.readline():
            return
        if wait_until(pressed, 20):
            say("pressed")
            break
        say("idle")
    dev.start()
    image = dev.snap()
    with open(out, "wb") as f:
        f.write(image.tobytes())
    say("size", image.size[0], image.size[1], image.mode)
    dev.close()


def main():
    sane.init()
    command = sys.argv[1]
    if command == "list":
        for name, vendor, model, kind in sane.get_devices():
            say("device", name, "|", vendor, "|", model, "|", kind)
        say("end")
    elif command == "scan":
        scan(sys.argv[2], sys.argv[3:])
    elif command == "unplug":
        unplug()
    elif command == "start-after-unplug":
        start_after_unplug()
    elif command == "cancel":
        cancel()
    elif command == "button":
        button(sys.argv[2])
    sane.exit()


if __name__ == "__main__":
    main()
