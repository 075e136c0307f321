#!/usr/bin/python3
"""A stand-in for NetworkManager on a test's own system bus: the objects and properties that tell the Wi-Fi
connection, in one of a few situations.

    fake_networkmanager.py wifi|hidden-access-point|ethernet-only

Prints "ready" once it owns org.freedesktop.NetworkManager; runs until killed.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NM = 'org.freedesktop.NetworkManager'
ROOT = '/org/freedesktop/NetworkManager'


class Properties(dbus.service.Object):
    """An object with read-only properties per interface."""

    def __init__(self, bus, path, properties):
        super().__init__(bus, path)
        self.properties = properties

    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        try:
            return self.properties[interface][name]
        except KeyError:
            raise dbus.exceptions.DBusException('no such property', name='org.freedesktop.DBus.Error.InvalidArgs')


def objects(situation):
    active = NM + '.Connection.Active'
    ethernet = {active: {'Type': dbus.String('802-3-ethernet'), 'Id': dbus.String('Wired'),
                         'Devices': dbus.Array([dbus.ObjectPath(ROOT + '/Devices/2')], signature='o'),
                         'SpecificObject': dbus.ObjectPath('/')}}
    wireless = {active: {'Type': dbus.String('802-11-wireless'), 'Id': dbus.String('Home profile'),
                         'Devices': dbus.Array([dbus.ObjectPath(ROOT + '/Devices/3')], signature='o'),
                         'SpecificObject': dbus.ObjectPath(
                             '/' if situation == 'hidden-access-point' else ROOT + '/AccessPoint/7')}}
    connections = [ROOT + '/ActiveConnection/1']
    if situation != 'ethernet-only':
        connections.append(ROOT + '/ActiveConnection/2')
    return {
        ROOT: {NM: {'ActiveConnections': dbus.Array([dbus.ObjectPath(p) for p in connections], signature='o')}},
        ROOT + '/ActiveConnection/1': ethernet,
        ROOT + '/ActiveConnection/2': wireless,
        ROOT + '/Devices/2': {NM + '.Device': {'Interface': dbus.String('eth0')}},
        ROOT + '/Devices/3': {NM + '.Device': {'Interface': dbus.String('wlp2s0')}},
        ROOT + '/AccessPoint/7': {NM + '.AccessPoint': {
            'Ssid': dbus.Array([dbus.Byte(b) for b in 'Café Wi-Fi'.encode()], signature='y')}},
    }


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    served = [Properties(bus, path, properties) for path, properties in objects(sys.argv[1]).items()]
    name = dbus.service.BusName(NM, bus)  # noqa: F841 (owned while it exists)
    print('ready', flush=True)
    GLib.MainLoop().run()
    return len(served)


if __name__ == '__main__':
    sys.exit(main())
