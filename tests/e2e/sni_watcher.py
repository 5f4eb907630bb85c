#!/usr/bin/python3
"""Test-only StatusNotifier watcher and probe for the end-to-end tests.

  sni_watcher.py watch   owns org.kde.StatusNotifierWatcher on the session bus
                         (and says a host is present), prints "ready" once it
                         does, then one line per registered item.
  sni_watcher.py probe   prints JSON: every registered item with its
                         properties and its menu (com.canonical.dbusmenu
                         layout: id, type, label, enabled, children).
  sni_watcher.py click SERVICE MENU_PATH ITEM_ID
                         sends the dbusmenu "clicked" event for one item.
"""
import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []
        bus.add_signal_receiver(self._owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")

    def _owner_changed(self, name, old, new):
        if new:
            return
        gone = [i for i in self.items if i.split("/", 1)[0] == name]
        for item in gone:
            self.items.remove(item)
            self.StatusNotifierItemUnregistered(item)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        item = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
        if item not in self.items:
            self.items.append(item)
            print("item " + item, flush=True)
            self.StatusNotifierItemRegistered(item)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def _props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, iface, prop):
        return self._props()[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return self._props()


def watch():
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)  # kept: dropping it gives the name up
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, watcher


def plain(v):
    if isinstance(v, (dbus.String, dbus.ObjectPath)):
        return str(v)
    if isinstance(v, dbus.Boolean):
        return bool(v)
    if isinstance(v, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64, dbus.Byte)):
        return int(v)
    if isinstance(v, dbus.Double):
        return float(v)
    if isinstance(v, dbus.Dictionary):
        return {str(k): plain(x) for k, x in v.items()}
    if isinstance(v, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(x) for x in v]
    return v


def menu_node(node):
    item_id, props, children = node
    props = plain(props)
    out = {
        "id": int(item_id),
        "type": props.get("type", "standard"),
        "label": props.get("label", ""),
        "enabled": props.get("enabled", True),
        "visible": props.get("visible", True),
    }
    if props.get("children-display") == "submenu" or children:
        out["children"] = [menu_node(c) for c in children]
    return out


def probe():
    bus = dbus.SessionBus()
    try:
        w = bus.get_object(WATCHER, "/StatusNotifierWatcher")
        items = plain(w.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface=dbus.PROPERTIES_IFACE))
    except dbus.DBusException as e:
        print(json.dumps({"error": str(e), "items": []}))
        return
    result = []
    for item in items:
        service, path = item.split("/", 1)
        path = "/" + path
        obj = bus.get_object(service, path)
        props = plain(obj.GetAll(ITEM_IFACE, dbus_interface=dbus.PROPERTIES_IFACE))
        entry = {"service": service, "path": path, "props": props}
        menu_path = props.get("Menu")
        if menu_path:
            menu = bus.get_object(service, menu_path)
            _rev, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                                          dbus_interface="com.canonical.dbusmenu")
            entry["menu"] = menu_node(layout)
        result.append(entry)
    print(json.dumps({"items": result}, ensure_ascii=False))


def click(service, menu_path, item_id):
    bus = dbus.SessionBus()
    menu = bus.get_object(service, menu_path)
    menu.Event(dbus.Int32(int(item_id)), "clicked", dbus.String("", variant_level=1), dbus.UInt32(int(time.time())),
               dbus_interface="com.canonical.dbusmenu")


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else "watch"
    if mode == "watch":
        watch()
    elif mode == "probe":
        probe()
    elif mode == "click":
        click(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit("unknown mode " + mode)
