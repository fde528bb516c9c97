#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
"""The window and the outcome box as a screen reader meets them.

The program runs on an X server of its own with Qt's AT-SPI bridge on; this
script is the screen reader: it reads the tree, the states and the events
through libatspi on a private session bus and accessibility bus, and types
through AT-SPI's own key synthesis. Nothing here asks Qt in-process.

Usage: screen_reader_test.py <gui_screen_reader_host>
"""

import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HOST = None

# Waits are bounded so that a fault fails the test instead of hanging it;
# no assertion is about how long anything took.
PATIENCE = 20.0


class Desktop:
    """Xvfb, a session bus and the accessibility bus, all private to the test."""

    def __init__(self):
        self.processes = []
        read, write = os.pipe()
        self._start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                    pass_fds=[write])
        os.close(write)
        display = b""
        while not display.endswith(b"\n"):
            ready, _, _ = select.select([read], [], [], PATIENCE)
            if not ready:
                raise RuntimeError("Xvfb gave no display")
            display += os.read(read, 16)
        os.close(read)
        self.runtime = tempfile.TemporaryDirectory(prefix="orvandel-a11y-")
        os.environ["DISPLAY"] = ":" + display.decode().strip()
        os.environ["XDG_RUNTIME_DIR"] = self.runtime.name
        bus = self._start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                          text=True)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self._start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])

    def _start(self, argv, **kw):
        p = subprocess.Popen(argv, start_new_session=True, stderr=subprocess.DEVNULL, **kw)
        self.processes.append(p)
        return p

    def close(self):
        for p in reversed(self.processes):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            p.wait()
        self.runtime.cleanup()


class Host:
    """The program under test, started with accessibility on."""

    def __init__(self, scene):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        self.process = subprocess.Popen([HOST, scene], stdout=subprocess.PIPE, text=True, env=env)
        ready, _, _ = select.select([self.process.stdout], [], [], PATIENCE)
        if not ready or self.process.stdout.readline().strip() != "ready":
            self.close()
            raise RuntimeError("the program did not come up")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        return self.process.wait()


def Atspi():
    # Imported once the private buses are in the environment.
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi as atspi
    return atspi


def GLibContext():
    from gi.repository import GLib
    return GLib.MainContext.default()


class Reader:
    """What a screen reader sees of one application."""

    def __init__(self, pid):
        self.a = Atspi()
        self.events = []
        self.listener = self.a.EventListener.new(self._heard)
        for kind in ("object:state-changed:checked", "object:state-changed:focused", "window:activate",
                     "window:deactivate", "window:create", "window:destroy"):
            self.listener.register(kind)
        self.app = self.wait(lambda: self._find_app(pid), "the program on the accessibility bus")

    def _heard(self, event):
        try:
            self.events.append((event.type, event.source, event.detail1, Role(event.source), Name(event.source)))
        except Exception:  # a source gone meanwhile is not heard
            pass

    def _find_app(self, pid):
        desktop = self.a.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid:
                return app
        return None

    def pump(self):
        context = GLibContext()
        while context.iteration(False):
            pass

    def poll(self, found, seconds):
        """found() once it holds within these seconds, else None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.pump()
            value = found()
            if value:
                return value
            time.sleep(0.02)
        return None

    def wait(self, found, what):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            self.pump()
            value = found()
            if value:
                return value
            time.sleep(0.02)
        raise AssertionError("never seen: " + (what() if callable(what) else what))

    def windows(self):
        return [self.app.get_child_at_index(i) for i in range(self.app.get_child_count())]

    def window(self, name):
        return self.wait(lambda: next((w for w in self.windows() if Name(w) == name), None), "the window " + name)

    def find(self, root, role, name):
        return self.wait(lambda: Find(root, role, name), "%s %r" % (role, name))

    def key(self, keysym, modifiers=0):
        a = self.a
        if modifiers:
            a.generate_keyboard_event(modifiers, None, a.KeySynthType.LOCKMODIFIERS)
        a.generate_keyboard_event(keysym, None, a.KeySynthType.SYM)
        if modifiers:
            a.generate_keyboard_event(modifiers, None, a.KeySynthType.UNLOCKMODIFIERS)

    def focused(self):
        """The object a screen reader last heard gain the focus."""
        for kind, source, detail, _, _ in reversed(self.events):
            if kind == "object:state-changed:focused" and detail == 1:
                return source
        return None

    def press(self, obj, action):
        act = obj.get_action_iface()
        names = [act.get_action_name(i) for i in range(act.get_n_actions())]
        if action not in names:
            raise AssertionError("%s %r offers %s, not %s" % (Role(obj), Name(obj), names, action))
        act.do_action(names.index(action))


def Role(obj):
    return obj.get_role_name()


def Name(obj):
    return obj.get_name()


def States(obj):
    a = Atspi()
    return {a.StateType(s).value_nick for s in obj.get_state_set().get_states()}


def Checkable(obj):
    """A screen reader says checked or not checked: the object says it can be
    checked, or its role is one that always can."""
    return "checkable" in States(obj) or Role(obj) in ("check box", "check menu item", "radio button", "toggle button")


def Text(obj):
    t = obj.get_text_iface()
    return t.get_text(0, t.get_character_count()) if t else None


def Children(obj):
    return [obj.get_child_at_index(i) for i in range(obj.get_child_count())]


def Find(root, role, name):
    if root is None:
        return None
    if Role(root) == role and Name(root) == name:
        return root
    for child in Children(root):
        found = Find(child, role, name)
        if found:
            return found
    return None


def Ancestors(obj):
    chain = []
    parent = obj.get_parent()
    while parent is not None and Role(parent) != "application":
        chain.append(parent)
        parent = parent.get_parent()
    return chain


XK_Up, XK_Return = 0xFF52, 0xFF0D
XK_Tab, XK_space, XK_Down, XK_Menu, XK_a, XK_2 = 0xFF09, 0x20, 0xFF54, 0xFF67, 0x61, 0x32
SHIFT, CONTROL = 1, 4
WINDOW_ROLES = {"frame", "window", "dialog", "alert"}


DESKTOP = None


def setUpModule():
    # One desktop for every scene: libatspi keeps the first bus it connects to.
    global DESKTOP
    DESKTOP = Desktop()


def tearDownModule():
    DESKTOP.close()


class ScreenReaderCase(unittest.TestCase):
    scene = None

    @classmethod
    def setUpClass(cls):
        cls.host = Host(cls.scene)
        try:
            cls.reader = Reader(cls.host.process.pid)
        except Exception:
            cls.host.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.reader.listener.deregister("object:state-changed:checked")
        cls.host.close()

    def focus_on(self, role, name):
        """The focus, once it is on this role and name (None: any name)."""
        r = self.reader
        heard = lambda: ["%s %d %s %r" % (k, d, ro, n) for k, _, d, ro, n in r.events[-6:]]
        on = lambda f: f is not None and Role(f) == role and (name is None or Name(f) == name)
        return r.wait(lambda: (lambda f: f if on(f) else None)(r.focused()),
                      lambda: "the focus on %s %r; heard %s" % (role, name, heard()))


class TheWindow(ScreenReaderCase):
    scene = "window"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        r = cls.reader
        cls.window = r.window("Orvandel")
        # A listing from the test server, started as the user starts it.
        r.press(r.find(cls.window, "push button", "连接数据库"), "Press")
        cls.list = r.find(cls.window, "list", "数据库列表")
        r.wait(lambda: cls.list.get_child_count() == 4, "the four databases in the list")

    def item(self, name):
        return next(i for i in Children(self.list) if Name(i) == name)

    def test_every_control_has_the_role_a_screen_reader_expects(self):
        cases = [
            ("push button", "选择数据库"), ("push button", "连接数据库"), ("list", "数据库列表"),
            ("push button", "删除数据库日志"), ("panel", ""), ("radio button", "完整备份"),
            ("radio button", "差异备份"), ("radio button", "日志备份"), ("text", "路径:"),
            ("push button", "备份数据库"), ("link", "赞助作者"), ("label", "路径:"),
        ]
        self.assertEqual(Role(self.window), "frame", "the window is the one frame")
        for role, name in cases:
            with self.subTest(role=role, name=name):
                control = Find(self.window, role, name)
                self.assertIsNotNone(control)
                between = [Role(a) for a in Ancestors(control)[:-1]]
                self.assertFalse(WINDOW_ROLES & set(between),
                                 "nothing between %r and its window is a window: %s" % (name, between))
        links = [c for c in Children(self.window) if Role(c) == "link"]
        self.assertEqual(len(links), 2)

    def test_a_listing_shows_each_database_checkable_and_unchecked(self):
        for name in ("master", "model", "msdb", "销售库"):
            with self.subTest(item=name):
                self.assertTrue(Checkable(self.item(name)), Role(self.item(name)))
                self.assertNotIn("checked", States(self.item(name)))
                self.assertEqual(self.item(name).get_parent(), self.list)

    def test_tab_announces_each_control_with_its_state_and_text(self):
        r = self.reader
        r.find(self.window, "push button", "选择数据库").get_component_iface().grab_focus()
        self.focus_on("push button", "选择数据库")
        # What the focus lands on after each Tab, as a screen reader hears it.
        cases = [
            ("push button", "连接数据库", {"focused"}, None),
            ("check box", None, {"focused"}, None),
            ("push button", "删除数据库日志", {"focused"}, None),
            ("radio button", "完整备份", {"focused", "checked"}, None),
            ("text", "路径:", {"focused", "editable"}, "D:\\Wexa"),
            ("push button", "备份数据库", {"focused"}, None),
            ("push button", "选择数据库", {"focused"}, None),
        ]
        for role, name, states, text in cases:
            with self.subTest(focus=name):
                r.key(XK_Tab)
                focus = self.focus_on(role, name)
                self.assertTrue(states <= States(focus), States(focus))
                if name is None:  # the list's current item
                    self.assertEqual(focus.get_parent(), self.list)
                    self.assertTrue(Checkable(focus))
                if text is not None:
                    self.assertEqual(Text(focus), text)
                for a in Ancestors(focus):
                    self.assertTrue(Role(a) not in WINDOW_ROLES or "active" in States(a),
                                    "%r lies in an inactive %s" % (name, Role(a)))

    def checked_event(self, item, checked):
        r = self.reader
        return r.wait(lambda: any(kind == "object:state-changed:checked" and n == Name(item)
                                  and detail == int(checked) for kind, _, detail, role, n in r.events),
                      "a checked=%d event from %r" % (checked, Name(item)))

    def focus_list_item(self, name):
        r = self.reader
        r.find(self.window, "push button", "连接数据库").get_component_iface().grab_focus()
        self.focus_on("push button", "连接数据库")
        r.key(XK_Tab)
        current = self.focus_on("check box", None)
        names = [Name(i) for i in Children(self.list)]
        steps = names.index(name) - names.index(Name(current))
        for _ in range(abs(steps)):
            r.key(XK_Down if steps > 0 else XK_Up)
        return self.focus_on("check box", name)

    def test_every_toggle_is_announced(self):
        r = self.reader

        def by_action(name):
            r.press(self.item(name), "Toggle")

        def by_space(name):
            self.focus_list_item(name)
            r.key(XK_space)

        def by_keys(checked):
            def act(name):
                self.focus_list_item(name)
                r.key(XK_a, CONTROL | (0 if checked else SHIFT))
            return act

        def by_menu(text):
            def act(name):
                self.focus_list_item(name)
                del r.events[:]
                r.key(XK_Menu)
                r.wait(lambda: any(kind.startswith("window:") and n == "Orvandel" for kind, _, _, _, n in r.events),
                       "the menu taking the keyboard from the window")
                # The menu opens with no item active; an arrow that arrives
                # before the menu holds the keyboard is the list's, and harmless
                # here: the command acts on every item.
                on_item = lambda: (lambda f: f if f is not None and Role(f) == "menu item" else None)(r.focused())
                for _ in range(3):
                    r.key(XK_Down)
                    if r.poll(on_item, 3.0):
                        break
                if Name(self.focus_on("menu item", None)) != text:
                    r.key(XK_Down)
                self.focus_on("menu item", text)
                r.key(XK_Return)
            return act

        # How the user toggles, the item, and the state it is left in.
        cases = [
            ("the toggle action", by_action, "model", True),
            ("the toggle action again", by_action, "model", False),
            ("the space bar", by_space, "msdb", True),
            ("the space bar again", by_space, "msdb", False),
            ("全部选中 by its keys", by_keys(True), "销售库", True),
            ("全部取消 by its keys", by_keys(False), "销售库", False),
            ("全部选中 from the context menu", by_menu("全部选中"), "model", True),
            ("全部取消 from the context menu", by_menu("全部取消"), "model", False),
        ]
        for how, act, name, checked in cases:
            with self.subTest(how=how):
                del r.events[:]
                act(name)
                self.checked_event(self.item(name), checked)
                self.assertEqual("checked" in States(self.item(name)), checked)
                self.assertTrue(Checkable(self.item(name)))


class TheOutcomeBox(ScreenReaderCase):
    scene = "outcome"

    def box(self):
        r = self.reader
        return r.wait(lambda: next((w for w in r.windows() if Role(w) == "alert" and "showing" in States(w)), None),
                      "the outcome box")

    def test_the_box_stays_while_its_table_is_open_and_takes_the_focus_back(self):
        r = self.reader
        box = self.box()
        texts = {Name(c) for c in Children(box) if Role(c) == "label"}
        self.assertIn("1 个数据库备份失败：msdb", texts)
        self.assertIn("msdb：Cannot open backup device.", texts)
        r.press(r.find(box, "push button", "打开日志"), "Press")
        r.press(r.find(box, "push button", "显示详情…"), "Press")
        table_window = r.window("详情")
        self.assertIn(box, r.windows())
        self.assertIn("showing", States(box), "the box stays while its table is open")

        table = r.find(table_window, "table", "每个数据库的结果")
        r.wait(lambda: r.focused() is not None and table_window in [r.focused()] + Ancestors(r.focused()),
               "the focus in the table")
        cases = [("Tab", XK_Tab, 0, "复制"), ("Tab again", XK_Tab, 0, "关闭")]
        for how, key, modifiers, name in cases:
            with self.subTest(key=how):
                r.key(key, modifiers)
                self.focus_on("push button", name)

        first = lambda: Name(table.get_table_iface().get_accessible_at(0, 0))
        self.assertEqual(first(), "model", "the server's order")
        r.key(XK_2, CONTROL)
        r.wait(lambda: first() == "msdb", "the failed row first after Ctrl+2")

        r.press(r.find(table_window, "push button", "关闭"), "Press")
        r.wait(lambda: table_window not in r.windows() or "showing" not in States(table_window), "the table closed")
        self.focus_on("push button", "显示详情…")
        self.assertIn("showing", States(box))
        r.press(r.find(box, "push button", "OK"), "Press")
        self.assertEqual(self.host.process.wait(PATIENCE), 0, "OK closes the box, and the program ends")


if __name__ == "__main__":
    HOST = sys.argv.pop(1)
    unittest.main(verbosity=2)
