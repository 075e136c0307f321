#!/usr/bin/python3
"""A stand-in for a desktop's notification service on a test's own session bus.

    fake_notifications.py

Prints "ready" once it owns org.freedesktop.Notifications, then one JSON line per Notify call:
{"id": N, "app": ..., "summary": ..., "body": ..., "actions": [...], "hints": [...]}. A line "invoke ID KEY" on its
standard input makes it emit ActionInvoked(ID, KEY); "close ID" emits NotificationClosed(ID, 2). Runs until killed.
"""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.Notifications'
PATH = '/org/freedesktop/Notifications'


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.next_id = 40

    @dbus.service.method(NAME, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.next_id += 1
        print(json.dumps({'id': self.next_id, 'app': str(app), 'icon': str(icon), 'summary': str(summary),
                          'body': str(body), 'actions': [str(a) for a in actions],
                          'hints': sorted(str(k) for k in hints)}), flush=True)
        return self.next_id

    @dbus.service.method(NAME, in_signature='', out_signature='as')
    def GetCapabilities(self):
        return ['actions', 'body']

    @dbus.service.signal(NAME, signature='us')
    def ActionInvoked(self, id, key):
        pass

    @dbus.service.signal(NAME, signature='uu')
    def NotificationClosed(self, id, reason):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Notifications(bus)
    name = dbus.service.BusName(NAME, bus)  # noqa: F841 (kept while running)

    pending = b''

    def command(channel, condition):
        # Every complete line that arrived (several may come in one read).
        nonlocal pending
        data = os.read(sys.stdin.fileno(), 65536)
        if not data:
            loop.quit()
            return False
        pending += data
        while b'\n' in pending:
            line, pending = pending.split(b'\n', 1)
            parts = line.decode().split()
            if parts and parts[0] == 'invoke':
                service.ActionInvoked(dbus.UInt32(int(parts[1])), parts[2])
            elif parts and parts[0] == 'close':
                service.NotificationClosed(dbus.UInt32(int(parts[1])), dbus.UInt32(2))
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    print('ready', flush=True)
    loop.run()


if __name__ == '__main__':
    main()
