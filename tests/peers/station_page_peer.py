#!/usr/bin/python3
"""Independent reader of the station-information batch: Python's protobuf runtime over the same
.proto files.

  station_page_peer.py FILE

FILE holds the bytes of one serialised Command. Prints a description of what it holds, one line
per command and per layout element (depth first), in the form the C++ test writes from its own
reading, then "bytes <hex>": the command written again by Python, which must be the same bytes.
Exits 1 when the bytes do not parse as a complete Command.

The module path of the generated MoxWIXO/*_pb2.py comes from PYTHONPATH.
"""
import sys

from google.protobuf.message import DecodeError

from MoxWIXO import Command_pb2 as cmd


def sides(s):
    return "%d,%d,%d,%d" % (s.left, s.right, s.top, s.bottom)


def background(b):
    return "%d/%d/%s/%d/%s" % (b.style, b.alpha, b.image_name.encode("utf-8").hex(), b.image_display_style,
                               ",".join("%06x" % c for c in b.colors))


def element(e, depth, out):
    f = e.font
    out.append(" ".join([
        "element", str(depth), str(e.id), str(e.type), str(e.layout_mode),
        str(e.x), str(e.y), str(e.z), str(e.width), str(e.height),
        str(e.box_direction), str(e.box_wrap), str(e.box_justify_content), str(e.box_align_items),
        str(e.box_align_content),
        "bg=" + background(e.background),
        "font=%s/%d/%d/%06x/%s" % (f.face_name.encode("utf-8").hex(), f.size, f.style, f.color,
                                   background(f.background)),
        "margin=" + sides(e.margin_sizes), "padding=" + sides(e.padding_sizes),
        "align=%d,%d" % (e.horizontal_alignment, e.vertical_alignment),
        "children=%d" % len(e.children),
        "text=" + e.text.encode("utf-8").hex(),
    ]))
    for child in e.children:
        element(child, depth + 1, out)


def describe(c, out):
    if c.type == cmd.Command.BATCH:
        out.append("batch %d" % len(c.batch.commands))
        for inner in c.batch.commands:
            describe(inner, out)
    elif c.type == cmd.Command.CREATE_WINDOW:
        w = c.create_window
        out.append("window %d %d settings=%d tabs=%s" % (
            w.width, w.height, int(w.HasField("tab_control_settings")),
            ",".join("%d:%d:%s" % (t.id, int(t.HasField("text")), t.text.encode("utf-8").hex()) for t in w.tabs)))
    elif c.type == cmd.Command.CREATE_COMPOSITOR:
        k = c.create_compositor
        out.append("compositor %d %d %d %d %d %d %g %g %d root=%d" % (
            k.tab_id, k.compositor_id, k.x, k.y, k.width, k.height, k.scale_x, k.scale_y, k.z,
            int(k.HasField("root_element"))))
        element(k.root_element, 0, out)
    else:
        out.append("other %d" % c.type)


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    command = cmd.Command()
    try:
        command.ParseFromString(data)
    except DecodeError as error:
        print("FAIL %s" % error)
        return 1
    if not command.IsInitialized():
        print("FAIL incomplete")
        return 1
    out = []
    describe(command, out)
    out.append("bytes " + command.SerializeToString().hex())
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
