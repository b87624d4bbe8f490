#!/usr/bin/env python3
"""The layer check on the built objects: it passes on the objects as built, and fails,
naming the file or library, when a logic file or an adapter links tk or needs a window
file. Each case changes a copy of the manifest: real objects are copied under other
names, or a library is given one more link.

    check_objects_test.py CHECK_LAYERS MANIFEST
"""
import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile


def load_check(path):
    loader = importlib.machinery.SourceFileLoader("check_layers", path)
    spec = importlib.util.spec_from_loader("check_layers", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def write_manifest(path, tk_file, libraries):
    with open(path, "w", encoding="utf-8") as f:
        f.write("tk %s\n" % tk_file)
        for lib in libraries:
            f.write("library %s %s\n" % (lib["name"], ";".join(lib["links"])))
            for obj in lib["objects"]:
                f.write("object %s\n" % obj)


def copied(tmp, library, obj, name):
    """A copy of `obj` as the object of `name` in `library`, where the check looks for it."""
    folder = os.path.join(tmp, library + ".dir")
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, name + ".o")
    shutil.copyfile(obj, target)
    return target


def main(argv):
    check_path, manifest = argv[1], argv[2]
    check = load_check(check_path)
    tk_file, libraries = check.read_manifest(manifest)
    tk_defined = check.symbols(tk_file)[0]

    def layer(lib):
        return check.layer_of(check.source_of(lib["name"], "x.o"))

    subsystems = [lib for lib in libraries if layer(lib) in check.SUBSYSTEMS]
    adapter = next(lib for lib in libraries if layer(lib) == "mail")
    objects = [(lib, obj, check.source_of(lib["name"], obj)) for lib in subsystems for obj in lib["objects"]]
    syms = {obj: check.symbols(obj) for _, obj, _ in objects}
    # A window file that calls into tk/, and a logic file that needs another logic file.
    window_tk = next(obj for lib, obj, rel in objects
                     if check.is_window_file(rel) and syms[obj][1] & tk_defined)
    logic = [(lib, obj, rel) for lib, obj, rel in objects if not check.is_window_file(rel)]
    needing = next((user, donor) for user in logic for donor in logic
                   if donor[1] != user[1] and syms[user[1]][1] & syms[donor[1]][0])
    all_logic = [lib for lib in subsystems if not any(check.is_window_file(check.source_of(lib["name"], o))
                                                      for o in lib["objects"])]

    failures = 0
    cases = 0
    with tempfile.TemporaryDirectory() as tmp:

        def run(change, expect):
            nonlocal failures, cases
            cases += 1
            libs = [dict(lib, links=list(lib["links"]), objects=list(lib["objects"])) for lib in libraries]
            by_name = {lib["name"]: lib for lib in libs}
            change(by_name)
            path = os.path.join(tmp, "manifest-%d.txt" % cases)
            write_manifest(path, tk_file, libs)
            p = subprocess.run([check_path, "--objects", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
            if expect is None and p.returncode != 0:
                print("the objects as built fail:\n" + p.stdout)
                failures += 1
            elif expect is not None and (p.returncode != 1 or expect not in p.stdout):
                print("not caught (exit %d, wanted %r):\n%s" % (p.returncode, expect, p.stdout))
                failures += 1

        run(lambda libs: None, None)

        # A logic file of a subsystem, and a file of an adapter, that link tk.
        for lib in (next(l for l, o, _ in objects if o == window_tk), adapter):
            def put_in(libs, lib=lib):
                libs[lib["name"]]["objects"].append(copied(tmp, lib["name"], window_tk, "linked_probe.cpp"))
            run(put_in, check.source_of(lib["name"], "linked_probe.cpp.o") + ":")

        # A logic file that needs what a window file defines.
        (user_lib, user_obj, user_rel), (donor_lib, donor_obj, donor_rel) = needing
        def donor_as_window(libs):
            objs = libs[donor_lib["name"]]["objects"]
            stem = os.path.basename(donor_obj).split(".", 1)[0]
            objs[objs.index(donor_obj)] = copied(tmp, donor_lib["name"], donor_obj, stem + "_window.cpp")
        run(donor_as_window, user_rel + ": a logic file (no window) needs")

        # An adapter, and a subsystem folder without window files, that link tk.
        for lib in [adapter] + all_logic[:1]:
            def link_tk(libs, lib=lib):
                libs[lib["name"]]["links"].append("tavirel_tk")
            run(link_tk, lib["name"] + " links tavirel_tk")
        if not all_logic:
            print("note: no subsystem folder without window files; that case is left out")

    print("%d of %d cases wrong" % (failures, cases))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
