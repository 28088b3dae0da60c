#!/usr/bin/python3
"""Independent peer for the layout-element conversion tests: Python's protobuf runtime over the
project's .proto files.

  build COUNT SEED  prints "<name> <input hex> <expected hex>" lines: COUNT seeded random element
                    trees in the form the client writes back (only values that differ from the
                    message defaults), whose expected bytes are their own, then named cases whose
                    input carries what the client drops (unknown fields, defaults written out,
                    positions of automatic elements, packed colours, times out of range) with the
                    bytes the client is expected to write instead
  reparse           reads "<name> <hex>" lines; prints "<name> <hex> <summary>" with the bytes
                    parsed and written again by Python, and a summary of what it read (element
                    ids, kinds and texts in depth-first order), or "<name> FAIL" when they do not
                    parse
  events            the same for input event commands: the summary is the command type, the five
                    ids in command order and the event arguments, each marked "!" when absent

The module path of the generated MoxWIXO/*_pb2.py comes from PYTHONPATH.
"""
import random
import sys
import warnings

from google.protobuf.message import DecodeError

from MoxWIXO import BackgroundSettings_pb2 as bg
from MoxWIXO import Command_pb2 as cmd
from MoxWIXO import LayoutElement_pb2 as le

L = le.LayoutElement
BS = bg.BackgroundSettings
EPOCH = 504911232000000000
MAX_TICKS = 3155378975999999999
WORDS = ["", "Orders", "Grüße", "汉字", "🍔 ready", "a\u00a0b", "x" * 40]
FACES = ["Roboto", "Liberation Sans", "Arial", "Ω"]


def maybe(rng, value, default):
    """The value, or the default in about a third of the calls."""
    return default if rng.random() < 0.35 else value


def int32(rng):
    return rng.choice([0, 1, -1, 7, 2**31 - 1, -(2**31), rng.randint(-5000, 5000)])


def fill_background(rng, b, require_style):
    style = rng.randint(1 if require_style else 0, 4)
    if style:
        b.style = style
    if rng.random() < 0.4:
        b.alpha = rng.choice([0, 254, 256, 2**32 - 1])
    if rng.random() < 0.3:
        b.image_name = rng.choice(WORDS[1:])
    if rng.random() < 0.3:
        b.image_display_style = rng.randint(1, 2)
    for _ in range(rng.choice([0, 0, 1, 2, 5])):
        b.colors.append(rng.choice([0, 0xFF, 0x00FFFFFF, 0xFFFFFFFF, rng.randint(0, 2**32 - 1)]))


def fill_font(rng, f):
    f.face_name = rng.choice(FACES)
    size = maybe(rng, int32(rng), 12)
    if size != 12:
        f.size = size
    style = maybe(rng, rng.choice([1, 3, 15, 2**32 - 1]), 0)
    if style:
        f.style = style
    color = maybe(rng, rng.randint(1, 2**32 - 1), 0)
    if color:
        f.color = color
    if rng.random() < 0.3:
        fill_background(rng, f.background, True)


def fill_sides(rng, s):
    for name in ("left", "right", "top", "bottom"):
        value = maybe(rng, int32(rng), 0)
        if value:
            setattr(s, name, value)


def fill_element(rng, e, depth, next_id):
    kind = rng.choice([L.BOX, L.BOX, L.IMAGE, L.TEXT, L.TIMER]) if depth else rng.choice([L.IMAGE, L.TEXT, L.TIMER])
    if kind != L.BOX:
        e.type = kind
    e.id = next_id[0]
    next_id[0] += rng.choice([1, 1, 1, -3000])
    fixed = rng.random() < 0.4
    if fixed:
        e.layout_mode = L.FIXED
        for name in ("x", "y", "z"):
            value = maybe(rng, int32(rng), 0)
            if value:
                setattr(e, name, value)
    for name in ("width", "height", "corner_radius"):
        value = maybe(rng, int32(rng), 0)
        if value:
            setattr(e, name, value)
    for name in ("margin_sizes", "border_sizes", "padding_sizes"):
        if rng.random() < 0.4:
            fill_sides(rng, getattr(e, name))
            if getattr(e, name).ByteSize() == 0:
                e.ClearField(name)
    if rng.random() < 0.3:
        fill_background(rng, e.border, True)
    if kind == L.BOX:
        if rng.random() < 0.3:
            fill_background(rng, e.background, True)
        for name, low, high, default in (("box_direction", 1, 4, 1), ("box_wrap", 0, 2, 0),
                                         ("box_justify_content", 1, 5, 1), ("box_align_items", 1, 3, 1),
                                         ("box_align_content", 1, 5, 1)):
            value = rng.randint(low, high)
            if value != default:
                setattr(e, name, value)
        for _ in range(rng.choice([0, 1, 2, 3, 6])):
            fill_element(rng, e.children.add(), depth - 1, next_id)
    elif kind == L.IMAGE:
        e.image.SetInParent()
        if rng.random() < 0.7:
            fill_background(rng, e.image, False)
    else:
        fill_font(rng, e.font)
        # The content fill of a text or timer is its font's background: written in both places.
        if e.font.HasField("background"):
            e.background.CopyFrom(e.font.background)
        if rng.random() < 0.4:
            e.horizontal_alignment = rng.randint(1, 2)
        if rng.random() < 0.4:
            e.vertical_alignment = rng.randint(1, 2)
        if kind == L.TEXT:
            text = rng.choice(WORDS)
            if text:
                e.text = text
        else:
            timer_type = rng.randint(1, 4)
            if timer_type != L.ELAPSE:
                e.timer_type = timer_type
            e.current_time = rng.randint(-EPOCH, MAX_TICKS - EPOCH)
            e.target_time = rng.choice([0, -1, -EPOCH, MAX_TICKS - EPOCH, rng.randint(-EPOCH, MAX_TICKS - EPOCH)])
            timer_format = rng.choice(["", "HH:mm", "d MMM yyyy"])
            if timer_format:
                e.timer_format = timer_format


def special_cases():
    """(name, input bytes, expected bytes) for what the client drops or rewrites."""
    cases = []

    # Unknown fields, in the element and in its sub-messages, are not kept by elements; an
    # enumeration value out of range is one of them.
    e = L()
    e.id = 3
    e.font.face_name = "Roboto"
    e.type = L.TEXT
    expected = e.SerializeToString()
    unknown = (e.SerializeToString() + bytes([0x98, 0x06, 0x2A])  # field 99, varint 42
               + bytes([0xB8, 0x01, 0x09])                        # box_direction 9: no such value
               + bytes([0x72, 0x02, 0x48, 0x01]))                 # font field 9, merged into the font
    cases.append(("unknown_fields_dropped", unknown, expected))

    # Defaults written out explicitly are left out again.
    e = L()
    e.type = L.BOX
    e.id = 0
    e.layout_mode = L.AUTOMATIC
    e.box_direction = L.ROW
    e.box_wrap = L.NO_WRAP
    e.corner_radius = 0
    e.margin_sizes.left = 0
    e.border.style = BS.STYLE_NONE
    e.border.alpha = 255
    e.background.SetInParent()
    expected = L()
    expected.id = 0
    cases.append(("defaults_dropped", e.SerializeToString(), expected.SerializeToString()))

    # Where an automatic element stood is the layout's business.
    e = L()
    e.id = 4
    e.x, e.y, e.z = 5, -6, 7
    e.width = 10
    expected = L()
    expected.id = 4
    expected.width = 10
    cases.append(("automatic_position_dropped", e.SerializeToString(), expected.SerializeToString()))

    # Packed colours are read and written unpacked; an image always has its picture record.
    raw = bytes([0x08, 0x02, 0x10, 0x01, 0xB2, 0x01, 0x09, 0x08, 0x01, 0x2A, 0x05, 0xFF, 0x01, 0x80, 0xFE, 0x03])
    expected = L()
    expected.type = L.IMAGE
    expected.id = 1
    expected.image.style = BS.SOLID
    expected.image.colors.extend([0xFF, 0xFF00])
    cases.append(("packed_colours_unpacked", raw, expected.SerializeToString()))

    # A text without font gets the message's default font, written with its face.
    e = L()
    e.type = L.TEXT
    e.id = 2
    expected = L()
    expected.CopyFrom(e)
    expected.font.face_name = "Roboto"
    cases.append(("text_font_written", e.SerializeToString(), expected.SerializeToString()))

    # A `background` on a text is its font's background: both carry it afterwards.
    e = L()
    e.type = L.TEXT
    e.id = 2
    e.background.style = BS.SOLID
    e.background.colors.append(0x00FF00)
    expected = L()
    expected.CopyFrom(e)
    expected.font.face_name = "Roboto"
    expected.font.background.CopyFrom(e.background)
    cases.append(("text_background_is_the_fonts", e.SerializeToString(), expected.SerializeToString()))

    # Timer times beyond 0001-01-01 .. 9999-12-31 are clamped to those ends.
    e = L()
    e.type = L.TIMER
    e.id = 1
    e.font.face_name = "Roboto"
    e.current_time = 0
    e.target_time = -(2**63)
    expected = L()
    expected.CopyFrom(e)
    expected.target_time = -EPOCH
    cases.append(("timer_time_clamped_low", e.SerializeToString(), expected.SerializeToString()))
    e.target_time = 2**63 - 1
    expected.target_time = MAX_TICKS - EPOCH
    cases.append(("timer_time_clamped_high", e.SerializeToString(), expected.SerializeToString()))

    # Children of leaves are dropped.
    e = L()
    e.type = L.IMAGE
    e.id = 1
    e.image.SetInParent()
    expected = e.SerializeToString()
    e.children.add().id = 2
    cases.append(("leaf_children_dropped", e.SerializeToString(), expected))
    return cases


def build(count, seed):
    rng = random.Random(seed)
    for n in range(count):
        e = L()
        fill_element(rng, e, rng.randint(0, 4), [rng.randint(-100, 100)])
        data = e.SerializeToString()
        print("random_%d %s %s" % (n, data.hex(), data.hex()))
    for name, data, expected in special_cases():
        print("%s %s %s" % (name, data.hex(), expected.hex()))


def summary(e):
    parts = []
    stack = [e]
    while stack:
        x = stack.pop()
        parts.append("%d:%d:%s" % (x.type, x.id, x.text.encode("utf-8").hex()))
        stack.extend(reversed(x.children))
    return ",".join(parts)


def field_values(message, names):
    return ",".join(str(getattr(message, n)) if message.HasField(n) else "!" for n in names)


def event_summary(c):
    ids = ("station_id", "tab_id", "compositor_id", "element_id", "web_browser_id")
    if c.type == cmd.Command.MOUSE_EVENT_COMMAND:
        e = c.mouse_event
        args = field_values(e.mouse_event_args, ("clicks", "delta", "x", "y", "button"))
        present = e.HasField("mouse_event_args")
    else:
        e = c.keyboard_event
        args = field_values(e.keyboard_event_args, ("key_code", "repeat_count", "scan_code", "extended_key",
                                                    "context_code", "previous_key_state", "transition_state"))
        present = e.HasField("keyboard_event_args")
    return "%d:%s:%s" % (c.type, field_values(e, ids), args if present else "!")


def events():
    for line in sys.stdin:
        fields = line.split()
        if not fields:
            continue
        c = cmd.Command()
        try:
            c.ParseFromString(bytes.fromhex(fields[1]))
        except DecodeError:
            print("%s FAIL" % fields[0])
            continue
        print("%s %s %s" % (fields[0], c.SerializeToString().hex(), event_summary(c)))


def reparse():
    for line in sys.stdin:
        fields = line.split()
        if not fields:
            continue
        name = fields[0]
        data = bytes.fromhex(fields[1]) if len(fields) > 1 else b""
        e = L()
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                e.ParseFromString(data)
        except DecodeError:
            print("%s FAIL" % name)
            continue
        print("%s %s %s" % (name, e.SerializeToString().hex() or "-", summary(e)))


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "build":
        build(int(sys.argv[2]), int(sys.argv[3]))
    elif len(sys.argv) == 2 and sys.argv[1] == "reparse":
        reparse()
    elif len(sys.argv) == 2 and sys.argv[1] == "events":
        events()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
