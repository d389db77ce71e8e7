#!/usr/bin/env python3
"""Prints the text the X11 clipboard (CLIPBOARD) holds, as its owner gives it (UTF8_STRING):
what a field shows, once Ctrl+A and Ctrl+C have copied it. Exits 1 when no one answers."""
import ctypes
import ctypes.util
import sys
import time


class SelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong),
                ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("selection", SelectionEvent), ("pad", ctypes.c_long * 24)]


def main():
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
        [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XConvertSelection.argtypes = [ctypes.c_void_p] + [ctypes.c_ulong] * 4 + [ctypes.c_ulong]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                     ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    window = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
    clipboard = x.XInternAtom(display, b"CLIPBOARD", 0)
    utf8 = x.XInternAtom(display, b"UTF8_STRING", 0)
    into = x.XInternAtom(display, b"PAGELARK_TEST_CLIPBOARD", 0)
    x.XConvertSelection(display, clipboard, utf8, into, window, 0)  # CurrentTime
    x.XFlush(display)
    event = Event()
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if not x.XPending(display):
            time.sleep(0.02)
            continue
        x.XNextEvent(display, ctypes.byref(event))
        if event.type != 31:  # SelectionNotify
            continue
        if event.selection.property == 0:
            sys.exit(1)  # no owner, or it refused
        kind, form = ctypes.c_ulong(), ctypes.c_int()
        count, left, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        x.XGetWindowProperty(display, window, into, 0, 1 << 20, 1, 0, ctypes.byref(kind),
                             ctypes.byref(form), ctypes.byref(count), ctypes.byref(left),
                             ctypes.byref(data))
        text = ctypes.string_at(data, count.value) if data else b""
        if data:
            x.XFree(data)
        sys.stdout.write(text.decode("utf-8"))
        return
    sys.exit(1)


main()
