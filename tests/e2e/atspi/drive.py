#!/usr/bin/python3
"""Drives the running application over the accessibility bus, as a screen
reader would: menu items, buttons and fields are found by role and
accessible name, and every step waits for what it needs by looking at the
accessible tree again until it shows up.

    drive.py --pid PID STEP...

Each step is one word followed by its arguments:

    import FILE          File > Import Text..., the file, Next, Import
    import-cancel FILE   the same, then Cancel on the progress panel while
                         it runs and Discard when asked
    export PANE FILE     File > Export..., the pane, Export, the file, Export
    export-library FOLDER
                         File > Export to Quindle Library 1.5..., the folder
    dialog-fits ITEM     the menu item ITEM opens a dialog that shows every
                         control whole, at once and after choosing each of
                         its panes; then closes it
    dialog-fits-as ITEM NAME
                         the same for a dialog whose page the application
                         chooses: it is looked at once it bears the name
                         NAME (its page's title)
    publish FOLDER TEMPLATE SHELF SHELF
                         File > Publishing Settings..., the Folder publisher
                         with FOLDER chosen in its folder chooser, Selected
                         Shelves with the two shelves ticked, the template,
                         Publish; the progress panel shows and goes
    visit                File > Visit Published Website
    select VIEW NAMES    selects the rows NAMES (joined by "|") of the
                         item view VIEW (a tree, list or table) of the
                         main window, and only those, with clicks
    print-pdf STYLE FILE File > Print..., the style STYLE chosen, waits
                         for its preview, Save as PDF to FILE, Close
    print-cancel         File > Print..., Cancel on the progress panel
                         while the pages are laid out, Close
    idle                 waits until no sheet, panel or alert is open
    menu ITEM            presses the menu item (a dialog it opens may stay)
    press NAME           presses the button NAME of an open dialog
    pane NAME            chooses the pane NAME of an open dialog by its tab
    press-in-window NAME presses the button NAME of the main window
    keys CONTROL TEXT    clicks the control CONTROL of the main window near
                         its start (where a field of several, as the code
                         view's first, takes the text from its beginning) to
                         give it the keyboard, then types TEXT there with
                         xdotool, key by key
    tick-in-window LIST NAMES
                         ticks the rows NAMES (joined by "|") of the list
                         LIST of the main window and unticks its others
    type FIELD TEXT      puts TEXT into the text or password field FIELD of
                         an open dialog (a password field is not read back)
    set-value FIELD N    sets the spin box FIELD of an open dialog to N
    alert TEXT BUTTON    waits for an alert saying TEXT, writes what it says
                         on standard output, and presses its BUTTON
    tick LIST ROWS       ticks the rows ROWS (joined by "|") of the list
                         LIST of an open dialog, with a click on each tick
                         box not ticked yet; the other rows stay as they are
    choose FIELD ITEM    chooses ITEM in the combo box of an open dialog
                         that the label FIELD (with or without its colon)
                         stands for, with the keyboard

The exit status is 0 when every step went through; otherwise what was
missing is written on standard error with the windows then open.
"""

import os
import re
import subprocess
import sys
import time
import warnings

import pyatspi
from gi.repository import Atspi, GLib

# pyatspi's interface queries wrap calls that GObject introspection marks
# as deprecated; they are still the way pyatspi works.
warnings.filterwarnings("ignore", category=DeprecationWarning)

# How long one step may take under the sanitizers on a busy machine.
STEP_TIMEOUT = 180.0
POLL = 0.1
# A call the application answers at once; generous for a loaded machine.
CALL_TIMEOUT_MS = 60000
# A call whose answer waits for a modal dialog it opens to close: only
# sent, not waited for.
SEND_ONLY_TIMEOUT_MS = 300

# Views with a row per item are not searched: a library of thousands of
# items would make each search walk all of them.
SKIPPED_ROLES = {
    Atspi.Role.TABLE,
    Atspi.Role.TREE_TABLE,
    Atspi.Role.TREE,
    Atspi.Role.LIST,
    Atspi.Role.LIST_BOX,
    Atspi.Role.TABLE_CELL,
}
BUTTON_ROLES = (Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON, Atspi.Role.CHECK_BOX, Atspi.Role.RADIO_BUTTON)
WINDOW_ROLES = {Atspi.Role.DIALOG, Atspi.Role.ALERT, Atspi.Role.FILE_CHOOSER, Atspi.Role.WINDOW}
# What a scrolled view holds may lie beyond its edges.
SCROLLED_ROLES = {Atspi.Role.SCROLL_PANE, Atspi.Role.VIEWPORT}
# What a user must see whole to use.
CONTROL_ROLES = {
    Atspi.Role.PUSH_BUTTON,
    Atspi.Role.TOGGLE_BUTTON,
    Atspi.Role.CHECK_BOX,
    Atspi.Role.RADIO_BUTTON,
    Atspi.Role.COMBO_BOX,
    Atspi.Role.TEXT,
    Atspi.Role.ENTRY,
    Atspi.Role.SPIN_BUTTON,
    Atspi.Role.SLIDER,
    Atspi.Role.PAGE_TAB,
    Atspi.Role.LABEL,
}


# Rows and cells of item views (the source list's shelves).
ITEM_ROLES = {Atspi.Role.TABLE_CELL, Atspi.Role.TREE_ITEM, Atspi.Role.LIST_ITEM, Atspi.Role.MENU_ITEM}


class StepFailed(Exception):
    pass


def set_call_timeout(milliseconds):
    pyatspi.setTimeout(milliseconds, CALL_TIMEOUT_MS)


def safe(call, default=None):
    """The answer of a call on an object that may have gone meanwhile."""
    try:
        return call()
    except GLib.Error:
        return default


def text_of(accessible):
    """The text an accessible shows; none for one without the text
    interface (a label showing a picture)."""
    try:
        return safe(lambda: accessible.queryText().getText(0, -1), "")
    except NotImplementedError:
        return ""


def has_state(accessible, state):
    states = safe(accessible.get_state_set)
    return states is not None and states.contains(state)


def showing(accessible):
    return has_state(accessible, Atspi.StateType.SHOWING)


def children(accessible):
    count = safe(accessible.get_child_count, 0)
    for index in range(count):
        child = safe(lambda: accessible.get_child_at_index(index))
        if child is not None:
            yield child


def describe(accessible):
    return "%s %r" % (safe(accessible.get_role_name, "?"), safe(accessible.get_name, "?"))


def wait_for(what, find, timeout=STEP_TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        found = find()
        if found:
            return found
        if time.monotonic() > deadline:
            raise StepFailed("not found in %d s: %s" % (timeout, what))
        time.sleep(POLL)


class Application:
    def __init__(self, pid):
        self.pid = pid
        self.root = wait_for("the application %d on the accessibility bus" % pid, self._find_root)

    def _find_root(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for application in children(desktop):
            if safe(application.get_process_id) == self.pid:
                return application
        return None

    def windows(self):
        """The showing top-level windows, the last opened first."""
        return [w for w in reversed(list(children(self.root))) if showing(w)]

    def frame(self):
        for window in self.windows():
            if safe(window.get_role) == Atspi.Role.FRAME:
                return window
        return None

    def dialogs(self):
        return [w for w in self.windows() if safe(w.get_role) in WINDOW_ROLES]

    def dump(self):
        lines = []

        def walk(accessible, depth):
            lines.append("  " * depth + describe(accessible))
            if safe(accessible.get_role) in SKIPPED_ROLES or depth > 12:
                return
            for child in children(accessible):
                if showing(child):
                    walk(child, depth + 1)

        for window in self.windows():
            walk(window, 1)
        return "\n".join(lines)


def find(root, role, name, only_showing=True):
    """The first descendant of `root` with that role (or one of a set of
    roles) and name."""
    roles = role if isinstance(role, frozenset) else frozenset({role})
    stack = [root]
    while stack:
        accessible = stack.pop()
        accessible_role = safe(accessible.get_role)
        if accessible_role in roles and safe(accessible.get_name) == name:
            if not only_showing or showing(accessible):
                return accessible
        if accessible_role in SKIPPED_ROLES:
            continue
        descendants = [c for c in children(accessible) if not only_showing or showing(c)]
        stack.extend(reversed(descendants))
    return None


def find_role(root, role):
    """The first showing descendant of `root` with that role, whatever its
    name."""
    found = []
    collect(root, lambda a: safe(a.get_role) == role, found)
    return found[0] if found else None


def enabled(accessible):
    return accessible is not None and has_state(accessible, Atspi.StateType.ENABLED) and showing(accessible)


def press(accessible, wait=True):
    """Does the accessible's first action ("Press" for buttons and menu
    items). Without `wait`, the call is only sent: an action that opens a
    modal dialog is answered when that dialog closes."""
    if not wait:
        set_call_timeout(SEND_ONLY_TIMEOUT_MS)
    try:
        # A checkable button offers Toggle first; Press is the click a user
        # makes.
        actions = accessible.queryAction()
        names = [safe(lambda i=i: actions.getName(i), "") for i in range(actions.nActions)]
        actions.doAction(names.index("Press") if "Press" in names else 0)
    except NotImplementedError:
        raise StepFailed("no action on " + describe(accessible))
    except GLib.Error as error:
        if wait:
            raise StepFailed("pressing %s: %s" % (describe(accessible), error.message))
    finally:
        set_call_timeout(CALL_TIMEOUT_MS)


def collect(root, keep, found):
    """The showing descendants of `root` that `keep` takes, into `found`;
    rows of item views and the insides of scrolled views are passed over
    (they may lie outside the window by design)."""
    for child in children(root):
        if not showing(child):
            continue
        if keep(child):
            found.append(child)
        if safe(child.get_role) not in SKIPPED_ROLES | SCROLLED_ROLES:
            collect(child, keep, found)


def extents(accessible):
    try:
        box = safe(lambda: accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
    except NotImplementedError:
        # Gone meanwhile: it no longer offers its interfaces.
        return None
    return None if box is None else (box.x, box.y, box.width, box.height)


def xdotool(arguments, what):
    """Sends input to the display as a user's mouse and keyboard do."""
    try:
        subprocess.run(["xdotool"] + arguments, check=True, capture_output=True, timeout=30)
    except FileNotFoundError:
        raise StepFailed("xdotool is missing (scripts/setup installs it)")
    except subprocess.SubprocessError as error:
        raise StepFailed("%s: %s" % (what, error))


def click(accessible, what, ctrl=False, dx=None):
    """A click half-way down `accessible`'s place on screen, `dx` pixels into
    it or in its middle (with Ctrl held when asked), sent to the display with
    xdotool, as a user makes it: for what the accessibility bus cannot do,
    such as choosing a row of a tree in Qt 6.4 or ticking the box of a
    list's row."""
    # A place read while the window is still laying itself out (a pane
    # appearing, rows added above) is not where the control is drawn a
    # moment later: the click goes where two looks agree.
    box = extents(accessible)
    settle = time.monotonic() + 5.0
    while time.monotonic() < settle:
        time.sleep(0.15)
        again = extents(accessible)
        if again == box:
            break
        box = again
    if box is None or box[2] <= 0 or box[3] <= 0:
        raise StepFailed("%s has no place on screen" % what)
    x, y, width, height = box
    across = width // 2 if dx is None else min(dx, width - 1)
    command = ["mousemove", "--sync", str(x + across), str(y + height // 2), "click", "1"]
    if ctrl:
        command = ["keydown", "ctrl"] + command + ["keyup", "ctrl"]
    xdotool(command, "clicking " + what)


def key(name):
    """A key pressed and released on the display (xdotool's key names)."""
    xdotool(["key", name], "pressing the key " + name)


def items_named(root, name):
    """The showing rows and cells below `root` named `name`, item views
    included."""
    found = []

    def walk(accessible, depth):
        for child in children(accessible):
            if not showing(child):
                continue
            if safe(child.get_name) == name and safe(child.get_role) in ITEM_ROLES:
                found.append(child)
            if depth < 12:
                walk(child, depth + 1)

    walk(root, 0)
    return found


def check_fits(dialog, where):
    """Every showing control lies whole inside the dialog, and there is at
    least one: a dialog smaller than its layout wants pushes its controls
    over its edges, or out of sight. What shows is said, with its size."""
    outer = extents(dialog)
    if outer is None or outer[2] <= 0 or outer[3] <= 0:
        raise StepFailed("%s has no size" % where)
    x, y, width, height = outer
    controls = []
    collect(dialog, lambda a: safe(a.get_role) in CONTROL_ROLES, controls)
    cut = []
    shown = []
    for control in controls:
        box = extents(control)
        if box is None or box[2] <= 0 or box[3] <= 0:
            continue
        cx, cy, cw, ch = box
        shown.append("%s %dx%d" % (describe(control), cw, ch))
        if cx < x - 1 or cy < y - 1 or cx + cw > x + width + 1 or cy + ch > y + height + 1:
            cut.append("%s at %s" % (describe(control), box))
    if cut:
        raise StepFailed("%s is %dx%d and cuts: %s" % (where, width, height, "; ".join(cut)))
    # A dialog too small for its contents may also hide them all.
    if not shown:
        raise StepFailed("%s is %dx%d and shows no control: it is blank" % (where, width, height))
    print(
        "fits: %s at %dx%d with %d controls: %s" % (where, width, height, len(shown), ", ".join(shown)),
        flush=True,
    )


class Driver:
    def __init__(self, application):
        self.app = application

    def dialog_with(self, role, name, dialog_name=None):
        """The control of that role (or of any of a set of roles) and name
        in an open dialog (of that name when given), enabled, and the
        dialog."""
        roles = list(role) if isinstance(role, (tuple, list, set, frozenset)) else [role]

        def look():
            for dialog in self.app.dialogs():
                if dialog_name is not None and safe(dialog.get_name) != dialog_name:
                    continue
                for each in roles:
                    control = find(dialog, each, name)
                    if enabled(control):
                        return control, dialog
            return None

        where = "dialog %r" % dialog_name if dialog_name else "an open dialog"
        what = " or ".join(Atspi.role_get_name(each) for each in roles)
        return wait_for("%s %r enabled in %s" % (what, name, where), look)

    def control(self, role, name, dialog_name=None):
        return self.dialog_with(role, name, dialog_name)[0]

    def menu_item(self, name):
        """The menu item of the window's menu bar; menus need not be open."""

        def look():
            frame = self.app.frame()
            if frame is None:
                return None
            bar = find(frame, Atspi.Role.MENU_BAR, "", only_showing=False) or frame
            item = find(bar, Atspi.Role.MENU_ITEM, name, only_showing=False)
            return item if item is not None and has_state(item, Atspi.StateType.ENABLED) else None

        return wait_for("menu item %r enabled" % name, look)

    def choose_file(self, dialog_name, field, path, accept):
        """Types `path` into the chooser's field and accepts it."""
        text_field, chooser = self.dialog_with(Atspi.Role.TEXT, field, dialog_name)
        try:
            text_field.queryEditableText().setTextContents(path)
        except NotImplementedError:
            raise StepFailed("the field %r cannot be edited" % field)
        wait_for(
            "the field %r showing the path" % field,
            lambda: safe(lambda: text_field.queryText().getText(0, -1)) == path,
        )
        button = find(chooser, Atspi.Role.PUSH_BUTTON, accept)
        wait_for("button %r enabled in the chooser %r" % (accept, dialog_name), lambda: enabled(button))
        press(button)
        # Sheets may bear the chooser's name: the chooser itself must go.
        wait_for("the chooser %r to close" % dialog_name, lambda: not showing(chooser))

    def idle(self):
        wait_for("every sheet, panel and alert to close", lambda: not self.app.dialogs())

    def start_import(self, path):
        press(self.menu_item("Import Text\u2026"))
        self.choose_file("Import", "File name:", path, "Next")
        button, sheet = self.dialog_with(Atspi.Role.PUSH_BUTTON, "Import", "Import")
        press(button)
        wait_for("the sheet to close after Import", lambda: not showing(sheet))

    def step_import(self, path):
        self.start_import(path)
        self.idle()

    def step_import_cancel(self, path):
        self.start_import(path)
        # The progress panel's Cancel asks Keep or Discard in an alert of
        # its own loop: the press is answered once the alert has gone.
        press(self.control(Atspi.Role.PUSH_BUTTON, "Cancel"), wait=False)
        press(self.control(Atspi.Role.PUSH_BUTTON, "Discard"))
        self.idle()

    def step_export(self, pane, path):
        press(self.menu_item("Export\u2026"))
        sheet = "Export"
        # Each pane is a page tab, the one shown selected.
        def pane_tab():
            for dialog in self.app.dialogs():
                if safe(dialog.get_name) != sheet:
                    continue
                control = find(dialog, Atspi.Role.PAGE_TAB, pane)
                if enabled(control):
                    return control
            return None

        tab = wait_for("the pane %r in the sheet %r" % (pane, sheet), pane_tab)
        press(tab)
        # Its Export button, not the one of the pane shown before.
        wait_for("the pane %r chosen" % pane, lambda: has_state(tab, Atspi.StateType.SELECTED))
        press(self.control(Atspi.Role.PUSH_BUTTON, "Export", sheet))
        self.choose_file("Export File", "File name:", path, "Export")
        self.idle()

    def step_dialog_fits(self, item, page_name=None):
        before = self.app.dialogs()
        # A modal dialog answers the press only once it has closed.
        press(self.menu_item(item), wait=False)

        def opened():
            for dialog in self.app.dialogs():
                if dialog not in before:
                    return dialog
            return None

        dialog = wait_for("a dialog opened by %r" % item, opened)
        if page_name is not None:
            wait_for(
                "the dialog opened by %r to show the page %r" % (item, page_name),
                lambda: safe(dialog.get_name) == page_name,
            )
            # Laid out again for the page before it is looked at.
            time.sleep(0.5)
        name = safe(dialog.get_name, "?")
        check_fits(dialog, "%r as it opened" % name)
        tabs = []
        collect(dialog, lambda a: safe(a.get_role) == Atspi.Role.PAGE_TAB and enabled(a), tabs)
        for tab in tabs + tabs[:1]:
            press(tab)
            wait_for("the pane %r chosen" % safe(tab.get_name), lambda: has_state(tab, Atspi.StateType.SELECTED))
            # Laid out again for the pane before it is looked at.
            time.sleep(0.5)
            check_fits(dialog, "%r on its pane %r" % (name, safe(tab.get_name)))
        for closer in ("Cancel", "Close", "Done", "OK"):
            button = find(dialog, Atspi.Role.PUSH_BUTTON, closer)
            if enabled(button):
                press(button, wait=False)
                wait_for("the dialog %r to close" % name, lambda: not showing(dialog))
                return
        raise StepFailed("no button closes %r" % name)

    def step_publish(self, folder, template, *shelves):
        sheet = "Publishing Settings"
        press(self.menu_item("Publishing Settings\u2026"), wait=False)
        # The chosen publisher pressed again opens its details.
        press(self.control(BUTTON_ROLES, "Folder", sheet))
        # The folder chooser runs its own loop.
        press(self.control(Atspi.Role.PUSH_BUTTON, "Choose\u2026", sheet), wait=False)
        self.choose_file("Choose a Folder to Publish Into", "Directory:", folder, "Choose")
        # Choosing Selected Shelves, which needs a shelf, opens the list.
        press(self.control(BUTTON_ROLES, "Selected Shelves", sheet))
        self.tick_rows(self.control(Atspi.Role.LIST, "Shelves", sheet), shelves)
        template_button = self.control(BUTTON_ROLES, template, sheet)
        press(template_button)
        wait_for("the template %r chosen" % template, lambda: has_state(template_button, Atspi.StateType.CHECKED))
        before = self.app.dialogs()
        press(self.control(Atspi.Role.PUSH_BUTTON, "Publish", sheet))

        def published():
            # The site's folder takes its place whole, once it is written;
            # it is written under a hidden name.
            return any(
                os.path.isfile(os.path.join(folder, name, "index.html"))
                for name in os.listdir(folder)
                if not name.startswith(".")
            )

        def panel():
            for dialog in self.app.dialogs():
                if dialog not in before and safe(dialog.get_name) == "Publishing":
                    return dialog
            # A few dozen items are published in a fraction of a second: on
            # a busy machine the panel can come and go between two looks.
            return "gone" if published() else None

        if wait_for("the progress panel \"Publishing\"", panel) == "gone":
            print("panel: Publishing (closed before it was seen)", flush=True)
        else:
            print("panel: Publishing", flush=True)
        self.idle()

    def step_visit(self):
        press(self.menu_item("Visit Published Website"))

    def step_menu(self, item):
        # A modal dialog it opens answers the press only once it closes.
        press(self.menu_item(item), wait=False)

    def step_press(self, name):
        # A choice of a row is a checkable button, a check box to Qt; a
        # press may open a modal dialog or close the one it is in.
        def look():
            for role in BUTTON_ROLES:
                for dialog in self.app.dialogs():
                    control = find(dialog, role, name)
                    if enabled(control):
                        return control
            return None

        press(wait_for("button %r enabled in an open dialog" % name, look), wait=False)

    def step_pane(self, name):
        """Chooses the pane `name` of an open dialog by its page tab, as
        a click on the tab does, and waits until the pane shows."""

        def look():
            for dialog in self.app.dialogs():
                tab = find(dialog, Atspi.Role.PAGE_TAB, name)
                if enabled(tab):
                    return tab
            return None

        tab = wait_for("the pane %r in an open dialog" % name, look)
        press(tab)
        wait_for("the pane %r chosen" % name, lambda: has_state(tab, Atspi.StateType.SELECTED))

    def window_control(self, name, roles=None):
        """The enabled control named `name` (of one of `roles` when given)
        in the main window, outside its item views."""

        def look():
            frame = self.app.frame()
            if frame is None:
                return None
            found = []
            collect(frame, lambda a: safe(a.get_name) == name and (roles is None or safe(a.get_role) in roles), found)
            return next((control for control in found if enabled(control)), None)

        return wait_for("the control %r enabled in the main window" % name, look)

    def step_press_in_window(self, name):
        press(self.window_control(name, BUTTON_ROLES), wait=False)

    def step_keys(self, name, text):
        control = self.window_control(name)
        click(control, "the control %r" % name, dx=10)
        wait_for("the control %r to take the keyboard" % name,
                 lambda: has_state(control, Atspi.StateType.FOCUSED), timeout=30)
        xdotool(["type", "--delay", "100", text], "typing into %r" % name)

    def step_tick_in_window(self, view, names):
        """Ticks the rows named `names` (joined by "|") of the list `view`
        of the main window and unticks the others, with clicks on the rows'
        tick boxes, and waits until the list shows exactly that."""
        wanted = set(names.split("|"))

        def the_list():
            frame = self.app.frame()
            found = find(frame, Atspi.Role.LIST, view) if frame is not None else None
            return found if enabled(found) else None

        rows = wait_for("the list %r enabled in the main window" % view, the_list)
        for name in wanted:
            wait_for("the row %r in %r" % (name, view),
                     lambda: next((r for r in children(rows) if safe(r.get_name) == name), None))
        for row in children(rows):
            name = safe(row.get_name)
            if (name in wanted) != has_state(row, Atspi.StateType.CHECKED):
                # The tick box stands at the row's start.
                click(row, "the tick box of the row %r" % name, dx=10)
                wait_for("the row %r %s" % (name, "ticked" if name in wanted else "unticked"),
                         lambda: has_state(row, Atspi.StateType.CHECKED) == (name in wanted), timeout=30)

    def step_type(self, field, text):
        def look():
            for role in (Atspi.Role.TEXT, Atspi.Role.PASSWORD_TEXT, Atspi.Role.ENTRY):
                for dialog in self.app.dialogs():
                    control = find(dialog, role, field)
                    if enabled(control):
                        return control
            return None

        control = wait_for("field %r enabled in an open dialog" % field, look)
        try:
            taken = control.queryEditableText().setTextContents(text)
        except NotImplementedError:
            raise StepFailed("the field %r cannot be edited" % field)
        if safe(control.get_role) == Atspi.Role.PASSWORD_TEXT:
            # What a password field holds is never read out, and the
            # application may move it into the keyring at once: the answer
            # of the call that set it is all there is to go by.
            if not taken:
                raise StepFailed("the password field %r refused what was typed" % field)
            return
        wait_for(
            "the field %r holding what was typed" % field,
            lambda: len(safe(lambda: control.queryText().getText(0, -1), "")) == len(text),
        )

    def step_set_value(self, field, number):
        control = self.control(Atspi.Role.SPIN_BUTTON, field)
        try:
            control.queryValue().currentValue = float(number)
        except NotImplementedError:
            raise StepFailed("the spin box %r takes no value" % field)
        wait_for(
            "the spin box %r showing %s" % (field, number),
            lambda: safe(lambda: control.queryValue().currentValue) == float(number),
        )

    def step_alert(self, text, button_name):
        def said(alert):
            texts = [safe(alert.get_name, ""), safe(alert.get_description, "")]
            labels = []
            collect(alert, lambda a: safe(a.get_role) in (Atspi.Role.LABEL, Atspi.Role.TEXT), labels)
            texts += [safe(label.get_name, "") for label in labels]
            texts += [text_of(label) for label in labels]
            return "\n".join(t for t in texts if t)

        def look():
            # An alert may show as a dialog, depending on Qt's version.
            for alert in self.app.dialogs():
                if text in said(alert):
                    return alert
            return None

        alert = wait_for("an alert saying %r" % text, look)
        print("alert: %s" % said(alert).replace("\n", " | "), flush=True)
        button = find(alert, Atspi.Role.PUSH_BUTTON, button_name)
        if not enabled(button):
            raise StepFailed("the alert saying %r has no button %r" % (text, button_name))
        press(button, wait=False)
        wait_for("the alert saying %r to close" % text, lambda: not showing(alert))

    def step_select(self, view, names):
        """Selects the rows named `names` (joined by "|") of the item view
        (tree, list or table) named `view` in the main window, and only
        those, as a user does: a click on the first, Ctrl+click on the
        others, sent to the display with xdotool at the rows' places on
        screen. Qt 6.4's Table interface cannot do it for a tree: it adds a
        row to the selection but removes only top-level rows, and numbers
        the rows of getSelectedRows by their place under their parent. What
        is selected is read from the rows' own SELECTED state."""
        names = names.split("|")

        def item_view():
            frame = self.app.frame()
            if frame is None:
                return None
            for role in (Atspi.Role.TREE, Atspi.Role.TREE_TABLE, Atspi.Role.LIST, Atspi.Role.TABLE):
                found = find(frame, role, view)
                if found is not None:
                    return found
            return None

        outline = wait_for("the item view %r" % view, item_view)

        def selected():
            return sorted(safe(row.get_name, "") for row in children(outline) if has_state(row, Atspi.StateType.SELECTED))

        def clicked(name, ctrl):
            row = (items_named(outline, name) or [None])[0]
            if row is None:
                return False
            try:
                click(row, "the row %r of %r" % (name, view), ctrl=ctrl)
            except StepFailed:
                # The row went as it was clicked (a device listed again
                # under another service): the next look finds its successor.
                return False
            return True

        # A click can miss: the source list lays itself out again while the
        # library loads or a pane beside it appears, and a row read at one
        # place is then drawn at another. A plain click on the first row
        # starts the selection afresh, so the clicks are made again, each
        # round given longer, until the rows are selected or time is up.
        deadline = time.monotonic() + STEP_TIMEOUT
        round_time = 5.0
        while True:
            for number, name in enumerate(names):
                wait_for(
                    "the row %r in %r clicked" % (name, view),
                    lambda: clicked(name, number > 0),
                    timeout=max(1.0, deadline - time.monotonic()),
                )
            left = deadline - time.monotonic()
            try:
                wait_for(
                    "the rows %r of %r selected, and only they" % (names, view),
                    lambda: selected() == sorted(names),
                    timeout=max(0.5, min(round_time, left)),
                )
                return
            except StepFailed as failure:
                if time.monotonic() >= deadline:
                    raise StepFailed("%s: %r selected" % (failure, selected()))
                print("select: %r of %r not selected after a round of clicks (%r are); clicking again"
                      % (names, view, selected()), flush=True)
                round_time *= 2

    def open_print_dialog(self):
        press(self.menu_item("Print\u2026"), wait=False)
        # On Linux Qt names a combo box by its current text, not by its
        # accessible name: the dialog is known by its Close button.
        return self.dialog_with(Atspi.Role.PUSH_BUTTON, "Close", "Print")[1]

    def choose_style(self, dialog, style):
        """Chooses `style` in the dialog's one combo box (named by its
        current text) with the keyboard, as its list does not take a
        choice over the accessibility bus: a click gives the box the
        keyboard (and opens its list, which Escape closes), then Down, or Up
        once Down goes no further, until the box shows the style."""
        combo = wait_for("the style combo box", lambda: find_role(dialog, Atspi.Role.COMBO_BOX))
        if safe(combo.get_name) == style:
            return
        click(combo, "the style combo box")
        key("Escape")
        direction = "Down"
        for _ in range(2 * safe(combo.get_child_count, 0) + 20):
            shown = safe(combo.get_name)
            if shown == style:
                return
            key(direction)
            try:
                wait_for("the style after %s" % direction, lambda: safe(combo.get_name) != shown, timeout=5)
            except StepFailed:
                if direction == "Up":
                    break
                direction = "Up"
        raise StepFailed("the style %r cannot be chosen: the box shows %r" % (style, safe(combo.get_name)))

    def print_texts(self, dialog):
        """What the dialog's labels read (the summary among them), a line
        each."""
        labels = []
        collect(dialog, lambda a: safe(a.get_role) == Atspi.Role.LABEL, labels)
        return [safe(label.get_name, "") for label in labels]

    def close_print_dialog(self, dialog):
        press(self.control(Atspi.Role.PUSH_BUTTON, "Close", "Print"), wait=False)
        wait_for("the print dialog to close", lambda: not showing(dialog))

    def wait_for_preview(self, dialog, style):
        """Until the dialog's summary names the pages of the style that
        the pattern `style` matches laid out,
        and the progress panel that stands over the dialog meanwhile has
        gone."""
        pattern = re.compile(r"^Style: %s \u2014 \d+ pages?$" % style)

        def shown():
            if any(safe(d.get_name) == "Printing" for d in self.app.dialogs()):
                return None
            return next((text for text in self.print_texts(dialog) if pattern.match(text)), None)

        try:
            return wait_for("the preview of the style %r" % style, shown)
        except StepFailed as failure:
            raise StepFailed("%s; the dialog reads %r" % (failure, self.print_texts(dialog)))

    def step_print_pdf(self, style, path):
        dialog = self.open_print_dialog()
        # The remembered style is laid out first, under the progress panel.
        self.wait_for_preview(dialog, ".+")
        self.choose_style(dialog, style)
        summary = self.wait_for_preview(dialog, re.escape(style))
        press(self.control(Atspi.Role.PUSH_BUTTON, "Save as PDF", "Print"), wait=False)
        self.choose_file("Save as PDF", "File name:", path, "Save")
        wait_for("the file %r" % path, lambda: os.path.exists(path))
        print("summary:", summary, flush=True)
        self.close_print_dialog(dialog)
        self.idle()

    def step_print_cancel(self):
        dialog = self.open_print_dialog()
        # The progress panel over the dialog; its Cancel stops the layout.
        press(self.control(Atspi.Role.PUSH_BUTTON, "Cancel", "Printing"))
        wait_for(
            "the print dialog to say the layout was cancelled",
            lambda: "Cancelled." in self.print_texts(dialog) and not any(
                safe(d.get_name) == "Printing" for d in self.app.dialogs()
            ),
        )
        self.close_print_dialog(dialog)
        self.idle()

    def step_export_library(self, folder):
        # The folder chooser runs its own loop.
        press(self.menu_item("Export to Quindle Library 1.5\u2026"), wait=False)
        self.choose_file("Export Library", "Directory:", folder, "Choose")
        self.idle()

    def tick_rows(self, listed, names):
        """Ticks the rows `names` of the list `listed`, as a click on each
        row's tick box does; rows ticked already stay so."""
        for name in names:
            row = wait_for(
                "the row %r in the list %r" % (name, safe(listed.get_name)),
                lambda: next((r for r in children(listed) if safe(r.get_name) == name), None),
            )
            if not has_state(row, Atspi.StateType.CHECKED):
                # The tick box stands at the row's start.
                click(row, "the tick box of the row %r" % name, dx=10)
            wait_for("the row %r ticked" % name, lambda: has_state(row, Atspi.StateType.CHECKED), timeout=30)

    def step_tick(self, list_name, rows):
        self.tick_rows(self.control(Atspi.Role.LIST, list_name), rows.split("|"))

    def labelled_combo(self, field):
        """The combo box of an open dialog that the label `field` stands
        for. On Linux Qt names a combo box by the text it shows, so the box
        is found through its label's relation instead."""

        def look():
            for dialog in self.app.dialogs():
                labels = []
                collect(
                    dialog,
                    lambda a: safe(a.get_role) == Atspi.Role.LABEL and safe(a.get_name) in (field, field + ":"),
                    labels,
                )
                for label in labels:
                    for relation in safe(label.get_relation_set, []) or []:
                        if safe(relation.get_relation_type) != Atspi.RelationType.LABEL_FOR:
                            continue
                        for index in range(safe(relation.get_n_targets, 0)):
                            target = safe(lambda: relation.get_target(index))
                            if target is not None and safe(target.get_role) == Atspi.Role.COMBO_BOX and enabled(target):
                                return target
            return None

        return wait_for("a combo box labelled %r enabled in an open dialog" % field, look)

    def step_choose(self, field, item):
        """A click gives the box the keyboard (and opens its list, which
        Escape closes); Home goes to its first choice and Down on from
        there until the box shows `item`. The box is looked up again at
        each turn: the pane it stands in may be made anew meanwhile."""

        def shown():
            return safe(self.labelled_combo(field).get_name)

        if shown() == item:
            return
        click(self.labelled_combo(field), "the combo box %r" % field)
        key("Escape")
        key("Home")
        seen = []
        for _ in range(50):
            now = shown()
            if now == item:
                return
            if now in seen[-1:]:
                key("Down")
            seen.append(now)
            try:
                wait_for("the box %r showing %r" % (field, item), lambda: shown() == item, timeout=2)
                return
            except StepFailed:
                if len(seen) > 2 and seen[-1] == seen[-2] == seen[-3]:
                    break
        raise StepFailed("%r cannot be chosen in the box %r: it showed %r" % (item, field, seen))


STEPS = {
    "import": (Driver.step_import, 1),
    "import-cancel": (Driver.step_import_cancel, 1),
    "export": (Driver.step_export, 2),
    "export-library": (Driver.step_export_library, 1),
    "dialog-fits": (Driver.step_dialog_fits, 1),
    "dialog-fits-as": (Driver.step_dialog_fits, 2),
    "publish": (Driver.step_publish, 4),
    "visit": (Driver.step_visit, 0),
    "select": (Driver.step_select, 2),
    "print-pdf": (Driver.step_print_pdf, 2),
    "print-cancel": (Driver.step_print_cancel, 0),
    "idle": (Driver.idle, 0),
    "menu": (Driver.step_menu, 1),
    "press": (Driver.step_press, 1),
    "pane": (Driver.step_pane, 1),
    "press-in-window": (Driver.step_press_in_window, 1),
    "keys": (Driver.step_keys, 2),
    "tick-in-window": (Driver.step_tick_in_window, 2),
    "type": (Driver.step_type, 2),
    "set-value": (Driver.step_set_value, 2),
    "alert": (Driver.step_alert, 2),
    "tick": (Driver.step_tick, 2),
    "choose": (Driver.step_choose, 2),
}


def main(arguments):
    if len(arguments) < 2 or arguments[0] != "--pid":
        sys.stderr.write(__doc__)
        return 2
    pid = int(arguments[1])
    steps = arguments[2:]
    set_call_timeout(CALL_TIMEOUT_MS)
    application = None
    try:
        application = Application(pid)
        driver = Driver(application)
        while steps:
            name = steps.pop(0)
            if name not in STEPS:
                raise StepFailed("no step %r" % name)
            step, count = STEPS[name]
            step_arguments, steps = steps[:count], steps[count:]
            if len(step_arguments) != count:
                raise StepFailed("the step %r takes %d arguments" % (name, count))
            step(driver, *step_arguments)
            print("done:", name, *step_arguments, flush=True)
    except StepFailed as failure:
        sys.stderr.write("%s\n" % failure)
        if application is not None:
            sys.stderr.write("windows then open:\n%s\n" % application.dump())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
