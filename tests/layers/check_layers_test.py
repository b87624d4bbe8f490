#!/usr/bin/env python3
"""The layer check on a copy of the source tree: it passes as the tree stands and fails,
naming the file, on each kind of wrong include put into the copy.

    check_layers_test.py CHECK_LAYERS SRC
"""
import os
import shutil
import subprocess
import sys
import tempfile

CASES = [
    # (file, include, fails[, lines put before the include])
    ("text/text.cpp", "app/csv.h", True),                    # an adapter includes a subsystem
    ("mail/mime.cpp", "tk/tk.h", True),                      # mail/ knows nothing of Tk
    ("app/csv.cpp", "retrieval/merge.h", True),              # app/ includes a later subsystem
    ("app/startup_window.cpp", "accounts/settings_window.h", True),  # a window file, but not the meeting point
    ("retrieval/merge.cpp", "tk/tk.h", True),                # a logic file includes tk/
    ("mainwindow/search.cpp", "tk/tk.h", True),              # also in the main window's folder
    ("mainwindow/search.cpp", "matching/anything.h", True),  # a later subsystem
    ("reclassify/row_changes.cpp", "app/csv.h", False),      # an earlier subsystem: allowed
    ("accounts/settings_window.cpp", "mainwindow/MailApp.h", False),  # the meeting point
    # Window files are told by their names, never by what they hold.
    ("display/cleaning.cpp", "tk/tk.h", True, "// MailApp::strip_html_tags\n"),
    ("display/links.cpp", "tk/tk.h", True, "// layer: window\n"),
    ("reclassify/row_changes.cpp", "mainwindow/MailApp.h", True),  # the class of the window is a window file
    ("preview/message_reading.cpp", "preview/window.h", True),     # nor through a window header
    ("compose/message.cpp", "app/dialogs.h", True),                # of an earlier subsystem either
    ("display/opening_members.cpp", "tk/tk.h", False),             # members of MailApp
    ("preview/attachment_bar.cpp", "tk/widgets.h", False),
    ("reclassify/correction_dialog.cpp", "app/dialogs.h", False),
]


def run(check, src):
    p = subprocess.run([check, src], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


def main(argv):
    check, src = argv[1], argv[2]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "src")
        shutil.copytree(src, copy)
        rc, out = run(check, copy)
        if rc != 0:
            print("the tree as it stands fails:\n" + out)
            failures += 1
        for rel, include, fails, *before in CASES:
            before = before[0] if before else ""
            path = os.path.join(copy, rel)
            with open(path, encoding="utf-8") as f:
                original = f.read()
            with open(path, "w", encoding="utf-8") as f:
                f.write(before + '#include "%s"\n' % include + original)
            rc, out = run(check, copy)
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
            if fails and (rc != 1 or "%s:%d:" % (rel, before.count("\n") + 1) not in out):
                print("not caught: %s including %s (exit %d)\n%s" % (rel, include, rc, out))
                failures += 1
            elif not fails and rc != 0:
                print("refused wrongly: %s including %s\n%s" % (rel, include, out))
                failures += 1
    print("%d of %d cases wrong" % (failures, len(CASES) + 1))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
