#!/usr/bin/env python3
"""The notification daemon's windows on an X display: lists them, or clicks the first one.

  notification_windows.py DISPLAY list    one line "WxH+X+Y" per notification window
  notification_windows.py DISPLAY click   a left click in the middle of the first one

The click goes through the X test extension (libXtst), as a pointer would.
"""
import ctypes
import re
import subprocess
import sys

WINDOW = re.compile(r'"Notification": \([^)]*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)')


def windows(display):
    out = subprocess.run(["xwininfo", "-display", display, "-root", "-children"],
                         capture_output=True, text=True, check=True).stdout
    return [tuple(map(int, m.groups())) for m in WINDOW.finditer(out)]


def click(display, x, y):
    xlib = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    handle = xlib.XOpenDisplay(display.encode())
    if not handle:
        raise SystemExit(f"cannot open display {display}")
    d = ctypes.c_void_p(handle)
    xtst.XTestFakeMotionEvent(d, -1, x, y, 0)
    xtst.XTestFakeButtonEvent(d, 1, 1, 0)
    xtst.XTestFakeButtonEvent(d, 1, 0, 0)
    xlib.XSync(d, 0)
    xlib.XCloseDisplay(d)


def main():
    display, action = sys.argv[1], sys.argv[2]
    found = windows(display)
    if action == "list":
        for w, h, x, y in found:
            print(f"{w}x{h}+{x}+{y}")
        return 0
    if not found:
        print("no notification window", file=sys.stderr)
        return 1
    w, h, x, y = found[0]
    click(display, x + w // 2, y + h // 2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
