#!/usr/bin/python3
"""The desktop services of a session bus, for tests: a notification service, the appearance
portal and a recorder of launcher-entry updates.

Run it on a private bus of its own:

    dbus-run-session -- /usr/bin/python3 tests/fakes/fake_desktop_bus.py --record FILE [...]

When its names are owned it prints one JSON line {"ready": true, "address": "<bus address>"}.
Every call and signal it sees is appended to FILE as a JSON line. Standard input takes
`click <id>` (the default action, then the notification closes) and `dismiss <id>` (it closes);
it ends when standard input closes, and the private bus with it.
"""

import argparse
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NOTIFY_NAME = "org.freedesktop.Notifications"
NOTIFY_PATH = "/org/freedesktop/Notifications"
PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"


class Recorder:
    def __init__(self, path):
        self.path = path

    def write(self, record):
        if not self.path:
            return
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")


def plain(value):
    """dbus-python values as JSON-ready ones."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32,
                          dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, (dbus.Array, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    return value


class Notifications(dbus.service.Object):
    def __init__(self, bus, recorder, caps, delay):
        super().__init__(bus, NOTIFY_PATH)
        self.recorder = recorder
        self.caps = caps
        self.delay = delay
        self.next_id = 1

    @dbus.service.method(NOTIFY_NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return self.caps

    @dbus.service.method(NOTIFY_NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, reply, error):
        nid = self.next_id
        self.next_id += 1
        self.recorder.write({"kind": "notify", "id": nid, "app": str(app), "icon": str(icon),
                             "summary": str(summary), "body": str(body),
                             "actions": plain(actions), "hints": plain(hints),
                             "timeout": int(timeout)})
        if self.delay > 0:
            GLib.timeout_add(int(self.delay * 1000), lambda: (reply(dbus.UInt32(nid)), False)[1])
        else:
            reply(dbus.UInt32(nid))

    @dbus.service.method(NOTIFY_NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.method(NOTIFY_NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "tests", "1", "1.2")

    @dbus.service.signal(NOTIFY_NAME, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.signal(NOTIFY_NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, scheme):
        super().__init__(bus, PORTAL_PATH)
        self.scheme = scheme

    @dbus.service.method("org.freedesktop.portal.Settings", in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        if namespace == "org.freedesktop.appearance" and key == "color-scheme":
            return dbus.types.Variant(dbus.UInt32(self.scheme), variant_level=1)
        raise dbus.exceptions.DBusException("no such setting",
                                            name="org.freedesktop.portal.Error.NotFound")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", default="")
    parser.add_argument("--caps", default="actions,body")
    parser.add_argument("--delay", type=float, default=0.0, help="seconds before Notify answers")
    parser.add_argument("--no-notifications", action="store_true")
    parser.add_argument("--portal-scheme", type=int, default=None)
    opts = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    recorder = Recorder(opts.record)
    keep = []
    notifications = None
    if not opts.no_notifications:
        keep.append(dbus.service.BusName(NOTIFY_NAME, bus))
        caps = [c for c in opts.caps.split(",") if c]
        notifications = Notifications(bus, recorder, caps, opts.delay)
    if opts.portal_scheme is not None:
        keep.append(dbus.service.BusName(PORTAL_NAME, bus))
        keep.append(Portal(bus, opts.portal_scheme))

    def on_launcher(uri, props):
        recorder.write({"kind": "launcher", "uri": str(uri), "props": plain(props)})

    bus.add_signal_receiver(on_launcher, signal_name="Update",
                            dbus_interface="com.canonical.Unity.LauncherEntry")

    loop = GLib.MainLoop()

    def on_stdin(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 2 and notifications is not None:
            nid = dbus.UInt32(int(words[1]))
            if words[0] == "click":
                notifications.ActionInvoked(nid, "default")
                notifications.NotificationClosed(nid, 2)
            elif words[0] == "dismiss":
                notifications.NotificationClosed(nid, 2)
        print(json.dumps({"done": line.strip()}), flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
    print(json.dumps({"ready": True, "address": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}),
          flush=True)
    loop.run()


if __name__ == "__main__":
    main()
