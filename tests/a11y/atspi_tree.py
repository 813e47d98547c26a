#!/usr/bin/python3
"""What assistive technology sees of one running program, through AT-SPI (pyatspi).

    atspi_tree.py dump PID                   the program's windows as JSON, one tree per window
    atspi_tree.py act PID DESCRIPTION ACTION  does the named action of the first object whose
                                              accessible description is DESCRIPTION
    atspi_tree.py watch PID DESCRIPTION SECONDS  prints "listening", then the new name of the object
                                              described so at each name change it announces, until
                                              SECONDS have passed

A dump prints {"windows": [...]} (empty while the program has not yet shown up on the bus); each
object is {"text", "role", "name", "description", "states", "labelledBy", "actions", "children"}
("text": what a text box holds, else null). The
cells of tables are left out: the station's grids hold rows of records, not controls.
"""
import json
import sys

import pyatspi


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def labelled_by(acc):
    names = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                names.append(relation.getTarget(i).name)
    return names


def actions(acc):
    try:
        action = acc.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def text(acc):
    """What a text box holds, as a screen reader reads it; None for objects that hold no text."""
    if acc.getRole() not in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT):
        return None
    try:
        t = acc.queryText()
    except NotImplementedError:
        return None
    return t.getText(0, t.characterCount)


def tree(acc):
    node = {
        "text": text(acc),
        "role": acc.getRoleName(),
        "name": acc.name,
        "description": acc.description,
        "states": sorted(pyatspi.stateToString(s) for s in acc.getState().getStates()),
        "labelledBy": labelled_by(acc),
        "actions": actions(acc),
        "children": [],
    }
    if acc.getRole() not in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE):
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is not None:
                node["children"].append(tree(child))
    return node


def find(acc, description):
    if acc.description == description:
        return acc
    if acc.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE):
        return None
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        found = find(child, description) if child is not None else None
        if found is not None:
            return found
    return None


def main(argv):
    command, pid = argv[1], int(argv[2])
    app = application(pid)
    if command == "dump":
        windows = [] if app is None else [tree(app.getChildAtIndex(i)) for i in range(app.childCount)]
        json.dump({"windows": windows}, sys.stdout, ensure_ascii=False)
        return 0
    if command == "act":
        description, name = argv[3], argv[4]
        target = find(app, description) if app is not None else None
        if target is None:
            print("no object described as %s" % description, file=sys.stderr)
            return 2
        action = target.queryAction()
        for i in range(action.nActions):
            if action.getName(i) == name:
                return 0 if action.doAction(i) else 3
        print("%s has no action %s (%s)" % (description, name, actions(target)), file=sys.stderr)
        return 2
    if command == "watch":
        from gi.repository import GLib

        description, seconds = argv[3], float(argv[4])

        def changed(event):
            try:
                if event.source.description == description and event.source.get_process_id() == pid:
                    print(event.source.name, flush=True)
            except Exception:
                pass

        pyatspi.Registry.registerEventListener(changed, "object:property-change:accessible-name")
        GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
        GLib.idle_add(lambda: print("listening", flush=True) and False)
        pyatspi.Registry.start()
        return 0
    print(__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
