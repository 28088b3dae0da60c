#!/usr/bin/python3
"""Checks that every #include "..." under src/ keeps to the layers.

A folder of src/ may include its own headers and those of the layers below it, never one beside
or above it. The table below is the house's layering (DESIGN.md, Layout); a folder not in it is an
offence too, so a new folder is placed in the table before it gets code. A unit test (*_test.cpp
beside its code) and a test-support header belong to the folder they sit in and keep its rule.

Usage: check-layers.py [SRC_DIR]   (default: the src/ beside this script's folder)
Prints one line per offence (file:line: folder X may not include Y) and exits 1 when there is one.
"""

import os
import re
import sys

# Each layer with the layers directly below it; a layer may include everything below those too.
LAYERS = {
    "platform": [],
    "common": ["platform"],
    "MoxLogManager": ["common"],
    "net": ["MoxLogManager"],
    "sysinfo": ["MoxLogManager"],
    "MoxHttpd": ["net", "sysinfo"],
    "MoxHttpd/WebSocket": ["MoxHttpd"],
    # The window base and the window-thread timer managers.
    "window": ["MoxLogManager"],
    # The WIXO messages, generated from their .proto files.
    "MoxWIXO": ["common"],
    # The display, by its parts, each on the ones before it: the value types, drawing helpers,
    # fonts and images; the element model and its layout; the compositor and its regions; the main
    # window with its tabs, commands, input and painting.
    "MoxWIXO/Display/Resources": ["window", "MoxWIXO"],
    "MoxWIXO/Display/Layout": ["MoxWIXO/Display/Resources"],
    "MoxWIXO/Display/Regions": ["MoxWIXO/Display/Layout"],
    "MoxWIXO/Display/Window": ["MoxWIXO/Display/Regions"],
    # The WIXO client: on the font manager and image cache, and on the WebSocket.
    "MoxWIXO/Client": ["MoxWIXO/Display/Resources", "MoxHttpd/WebSocket"],
    "MoxDisplayClient": ["MoxWIXO/Client", "MoxWIXO/Display/Window"],
}

# Headers at the top of src/ (generated from a .in there), with the layer they belong to.
TOP_LEVEL_HEADERS = {"MoxVersion.h": "common"}

# Folders inside a layer's folder that belong to that layer: the test stand-ins of its libraries.
HELPER_FOLDERS = {"testlib"}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def below(layer, seen=None):
    """Every layer that `layer` may include, itself among them."""
    if seen is None:
        seen = set()
    if layer not in seen:
        seen.add(layer)
        for lower in LAYERS[layer]:
            below(lower, seen)
    return seen


def layer_of(path):
    """The layer of a path relative to src/: the table folder it lies in, or None."""
    folder = os.path.dirname(path)
    if not folder:
        return TOP_LEVEL_HEADERS.get(path)
    if folder in LAYERS:
        return folder
    parent, name = os.path.split(folder)
    if name in HELPER_FOLDERS and parent in LAYERS:
        return parent
    return None


def check(src):
    def shown(path):
        return os.path.relpath(path, os.path.dirname(src))

    for layer, lowers in LAYERS.items():
        for lower in lowers:
            if lower not in LAYERS:
                yield f"{__file__}: layer {layer} stands on {lower}, which is not in the table"
    allowed = {layer: below(layer) for layer in LAYERS}
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            folder = os.path.dirname(rel)
            layer = layer_of(rel)
            if layer is None:
                if folder:
                    yield f"{shown(path)}:1: folder {folder} is not in the layer table of scripts/check-layers.py"
                continue
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    target_layer = layer_of(target)
                    if target_layer is None and os.path.exists(os.path.join(src, folder, target)):
                        # Spelt relative to the including file: the same folder or one inside it.
                        target_layer = layer_of(os.path.normpath(os.path.join(folder, target)))
                    if target_layer is None:
                        yield f"{shown(path)}:{number}: folder {folder} may not include {target} (not in any layer)"
                    elif target_layer not in allowed[layer]:
                        yield f"{shown(path)}:{number}: folder {folder} may not include {target}"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    src = os.path.normpath(src)
    if not os.path.isdir(src):
        print(f"{src}: no such folder", file=sys.stderr)
        return 2
    offences = list(check(src))
    for offence in offences:
        print(offence)
    if offences:
        print(f"{len(offences)} offence(s) against the layers (scripts/check-layers.py)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
