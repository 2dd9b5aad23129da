#!/usr/bin/python3
"""A file manager for tests, run on a private session bus (dbus-run-session).

Owns org.freedesktop.FileManager1, answers ShowItems and appends each call to the record file
as one JSON line ({"uris": [...], "startupId": "..."}). Once the name is owned it prints the
bus address and its process id on standard output. It ends on SIGTERM or after a minute.
"""
import json
import os
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startupId" direction="in"/>
    </method>
  </interface>
</node>
"""


def main():
    record = sys.argv[1]
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method != "ShowItems":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
            return
        uris, startup_id = parameters.unpack()
        with open(record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"uris": uris, "startupId": startup_id}) + "\n")
        invocation.return_value(None)

    def on_bus(connection, name):
        connection.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)

    def on_name(connection, name):
        print(os.environ.get("DBUS_SESSION_BUS_ADDRESS", ""), flush=True)
        print(os.getpid(), flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE, on_bus,
                     on_name, lambda connection, name: loop.quit())
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
