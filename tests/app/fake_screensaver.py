#!/usr/bin/env python3
# A stand-in for the desktop's org.freedesktop.ScreenSaver service: writes every Inhibit and
# UnInhibit it receives to the log file named as its argument, one line each.
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
log = open(sys.argv[1], "a", buffering=1)


class ScreenSaver(dbus.service.Object):
    cookie = 41

    @dbus.service.method("org.freedesktop.ScreenSaver", in_signature="ss", out_signature="u")
    def Inhibit(self, application, reason):
        ScreenSaver.cookie += 1
        log.write(f"inhibit {ScreenSaver.cookie} {application}: {reason}\n")
        return ScreenSaver.cookie

    @dbus.service.method("org.freedesktop.ScreenSaver", in_signature="u")
    def UnInhibit(self, cookie):
        log.write(f"uninhibit {cookie}\n")


bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.ScreenSaver", bus)
ScreenSaver(bus, "/org/freedesktop/ScreenSaver")
ScreenSaver(bus, "/ScreenSaver")
log.write("ready\n")
GLib.MainLoop().run()
