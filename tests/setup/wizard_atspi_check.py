"""Reads qlsreg2 as a screen reader does, over the AT-SPI accessibility bus, and checks what
it finds on the page given (1 agreement, 2 owner information, 3 ready): the main window is a
frame named by the product title; each entry field and the agreement view are named by
their labels and related to them; the controls of the current page are showing and those of
the other pages are not; the focus is on the page's first control.

    wizard_atspi_check.py PAGE

Needs pyatspi (Debian: python3-pyatspi) and a session whose accessibility bus the wizard
is on. Ends with 0 when every check holds, 1 otherwise, 2 when the wizard cannot be found.
"""
import sys
import time

import pyatspi
from gi.repository import Atspi

TITLE = "Quenlo Suite for Kurv"
NAME_LABEL = "Registered user's full name:"
COMPANY_LABEL = "Registered user's company name:"
AGREEMENT_TITLE = "License Agreement"
# Texts that only the given page shows.
PAGE_TEXTS = {
    1: ["Attention! Please read the following license agreement."],
    2: ["Registration Information", NAME_LABEL, COMPANY_LABEL],
    3: ["Ready to Install!", "You are now ready to install the Quenlo Suite"],
}
FOCUS = {1: AGREEMENT_TITLE, 2: NAME_LABEL, 3: "Next >"}

# The results of the current reading: (passed, what).
results = []


def check(condition, what):
    results.append((bool(condition), what))


def find_wizard(seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "qlsreg2" and app.childCount > 0:
                return app
        time.sleep(0.2)
    return None


def walk(node, found):
    found.append(node)
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, found)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def labelled_by(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                names.append(relation.getTarget(i).name)
    return names


def read_page(app, page):
    """One reading of the wizard; the checks go to results."""
    # Read every state fresh from the program, not from a cache of earlier pages.
    try:
        app.set_cache_mask(Atspi.Cache.NONE)
        app.clear_cache()
    except (AttributeError, TypeError):
        pass

    frames = [app.getChildAtIndex(i) for i in range(app.childCount)]
    frame = next((f for f in frames if f is not None and f.name == TITLE), None)
    check(frame is not None, "a top-level window named %r" % TITLE)
    if frame is None:
        return
    check(frame.getRoleName() == "frame", "the main window is a frame (%s)" % frame.getRoleName())

    nodes = []
    walk(frame, nodes)
    by_name = {}
    for node in nodes:
        by_name.setdefault(node.name, []).append(node)

    # Named and related by their labels.
    for label in (NAME_LABEL, COMPANY_LABEL, AGREEMENT_TITLE):
        controls = [n for n in by_name.get(label, []) if n.getRoleName() in ("text", "entry")]
        check(len(controls) == 1, "one text control named %r" % label)
        if controls:
            check(labelled_by(controls[0]) == [label],
                  "%r is labelled by its label (%s)" % (label, labelled_by(controls[0])))

    # Only the current page shows.
    for other, texts in PAGE_TEXTS.items():
        for text in texts:
            matches = [n for n in nodes if n.name.startswith(text)]
            check(bool(matches), "the accessible tree holds %r" % text)
            for node in matches:
                check(showing(node) == (other == page),
                      "%r (%s) is %sshowing" % (text, node.getRoleName(),
                                                "" if other == page else "not "))
    fields = [n for n in by_name.get(NAME_LABEL, []) + by_name.get(COMPANY_LABEL, [])
              if n.getRoleName() in ("text", "entry")]
    for field in fields:
        check(showing(field) == (page == 2), "field %r showing only on page 2" % field.name)
    views = [n for n in by_name.get(AGREEMENT_TITLE, []) if n.getRoleName() in ("text", "entry")]
    for view in views:
        check(showing(view) == (page == 1), "the agreement view showing only on page 1")
    backs = [n for n in nodes if n.getRoleName() == "push button" and n.name == "< Back"]
    check(len(backs) == 1 and showing(backs[0]) == (page == 3), "Back showing only on page 3")

    # Every showing object lies inside the frame's area: nothing of size 0 claims to show.
    for node in nodes:
        if node is frame or not showing(node):
            continue
        try:
            extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except NotImplementedError:
            continue
        check(extents.width > 0 and extents.height > 0,
              "%r (%s) shows with an area" % (node.name, node.getRoleName()))

    # The focus: the outermost focused objects (a text view's inner viewport reports the
    # view's focus as its own).
    def is_focused(node):
        return node is not None and node.getState().contains(pyatspi.STATE_FOCUSED)
    focused = [n for n in nodes if is_focused(n) and not is_focused(n.parent)]
    check([f.name for f in focused] == [FOCUS[page]],
          "the focus is on %r (%s)" % (FOCUS[page], [f.name for f in focused]))


def main():
    page = int(sys.argv[1])
    app = find_wizard(20)
    if app is None:
        print("FAILED  qlsreg2 is not on the accessibility bus")
        return 2
    # The page turns once the wizard has handled the click: read again until every check
    # holds, for a few seconds at most, and show the last reading.
    deadline = time.time() + 10
    while True:
        del results[:]
        read_page(app, page)
        passed = all(ok for ok, _ in results)
        if passed or time.time() > deadline:
            break
        time.sleep(0.5)
    for ok, what in results:
        print(("ok      " if ok else "FAILED  ") + what)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
