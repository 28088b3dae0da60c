#!/usr/bin/python3
"""Independent peer for the WIXO message tests: Python's protobuf runtime over the same .proto files.

  build    prints "<name> <hex>" for each command of the table below
  check    reads "<name> <hex>" lines made by the client; prints "<name> OK" when the bytes parse
           to a command equal to the table's and are exactly the bytes Python writes for it,
           otherwise "<name> FAIL <why>"
  reparse  reads "<id> <hex>" lines; prints "<id> <hex>" of the parsed command written again,
           or "<id> FAIL" when the bytes do not parse as a complete command

The module path of the generated MoxWIXO/*_pb2.py comes from PYTHONPATH.
"""
import sys
import warnings

from google.protobuf.message import DecodeError

from MoxWIXO import BackgroundSettings_pb2 as bg
from MoxWIXO import Command_pb2 as cmd
from MoxWIXO import LayoutElement_pb2 as le

C = cmd.Command
L = le.LayoutElement
BS = bg.BackgroundSettings


def command(kind):
    c = C()
    c.type = kind
    return c


def fill_element(e, depth):
    """A box holding one element of every kind; boxes nest `depth` levels."""
    e.type = L.BOX
    e.id = 100 + depth
    e.layout_mode = L.FIXED
    e.x, e.y, e.z = -3, 4, 1
    e.width, e.height = 300, 200
    e.margin_sizes.left, e.margin_sizes.right = 1, 2
    e.border_sizes.top = 3
    e.padding_sizes.bottom = -4
    e.background.style = BS.HORIZONTAL_GRADIENT
    e.background.colors.extend([0x0000FF, 0x00FF00, 0xFFFFFF])
    e.border.style = BS.SOLID
    e.border.alpha = 128
    e.border.colors.append(0x123456)
    e.box_direction = L.COLUMN
    e.box_wrap = L.WRAP
    e.box_justify_content = L.BJC_SPACE_BETWEEN
    e.box_align_items = L.BAI_CENTER
    e.box_align_content = L.BAC_END
    e.corner_radius = 6
    text = e.children.add()
    text.type = L.TEXT
    text.id = 1
    text.text = "Grüße 汉字"
    text.horizontal_alignment = L.CENTER
    text.vertical_alignment = L.V_CENTER
    text.font.face_name = "Liberation Sans"
    text.font.size = 18
    text.font.style = 3
    text.font.color = 0x00FFFFFF
    text.font.background.style = BS.SOLID
    timer = e.children.add()
    timer.type = L.TIMER
    timer.id = 2
    timer.timer_type = L.EXPIRATION
    timer.current_time = 133000000000000000
    timer.target_time = -1
    timer.timer_format = "mm:ss"
    clock = e.children.add()
    clock.type = L.TIMER
    clock.timer_type = L.DATE
    image = e.children.add()
    image.type = L.IMAGE
    image.id = 3
    image.image.style = BS.IMAGE
    image.image.image_name = "logo.png"
    image.image.image_display_style = BS.STRETCH
    image.image.alpha = 300
    if depth:
        fill_element(e.children.add(), depth - 1)
    e.children.add()  # an element with every field left unset


def make_cases():
    cases = {}

    c = command(C.CREATE_WINDOW)
    w = c.create_window
    w.width, w.height = 1024, 768
    s = w.tab_control_settings
    s.tab_position = s.LEFT
    s.tab_width, s.tab_height = 120, -1
    s.active_tab_font.face_name = "Roboto"
    s.active_tab_font.size = 12
    s.inactive_tab_font.style = 8
    s.notification_tab_font.color = 0x0000FF
    s.notification_tab_font.background.colors.append(7)
    s.background.style = BS.VERTICAL_GRADIENT
    s.background.colors.extend([1, 2])
    s.default_tab_id = 2
    s.default_tab_timeout_seconds = -30
    for i, text in enumerate(["Orders", "", "Ready"]):
        t = w.tabs.add()
        t.id = i
        if text:
            t.text = text
    cases["create_window"] = c

    c = command(C.ACTIVATE_TAB)
    c.activate_tab.mode = cmd.ActivateTabCommand.INDEX
    c.activate_tab.value = -2
    cases["activate_tab"] = c

    c = command(C.CREATE_COMPOSITOR)
    k = c.create_compositor
    k.tab_id, k.compositor_id, k.x, k.y, k.width, k.height, k.z = 1, 2, -10, 20, 640, 480, -1
    k.scale_x, k.scale_y = 0.5, 1.25
    fill_element(k.root_element, 3)
    cases["layout_tree"] = c

    c = command(C.CREATE_COMPOSITOR)
    c.create_compositor.SetInParent()
    cases["defaults_unset"] = c

    c = command(C.DELETE_COMPOSITOR)
    c.delete_compositor.tab_id = 1
    c.delete_compositor.compositor_id = 0
    cases["delete_compositor"] = c

    c = command(C.MODIFY_ELEMENT)
    m = c.modify_element
    m.operation = m.INSERT_CHILDREN
    m.tab_id, m.compositor_id, m.element_id, m.index = 1, 2, 3, -1
    for i in range(3):
        e = m.elements.add()
        e.type = L.TEXT
        e.id = 10 + i
        e.text = "line %d" % i
    cases["modify_element_insert"] = c

    c = command(C.MODIFY_ELEMENT)
    m = c.modify_element
    m.operation = m.UPDATE_ELEMENT
    m.element_id = 5
    m.index = -2147483648
    m.updated_element.text = "new"
    m.updated_element.font.size = -7
    cases["modify_element_update"] = c

    c = command(C.MODIFY_ELEMENTS)
    m = c.modify_elements
    m.operation = m.REPLACE_CHILDREN
    m.tab_id, m.compositor_id, m.source_element_id, m.destination_element_id, m.index = 1, 2, 3, 4, -1
    cases["modify_elements"] = c

    c = command(C.CREATE_WEB_BROWSER)
    b = c.create_web_browser
    b.tab_id, b.web_browser_id, b.x, b.y, b.width, b.height = 1, 9, 0, 0, 800, 600
    b.url = "http://127.0.0.1:8080/menu?a=1&b=2"
    b.navigate_on_show = True
    b.use_legacy_browser = False
    cases["create_web_browser"] = c

    c = command(C.DELETE_WEB_BROWSER)
    c.delete_web_browser.tab_id = 1
    c.delete_web_browser.web_browser_id = 9
    cases["delete_web_browser"] = c

    c = command(C.NAVIGATE_WEB_BROWSER)
    c.navigate_web_browser.web_browser_id = 9
    c.navigate_web_browser.url = "about:blank"
    cases["navigate_web_browser"] = c

    c = command(C.MOUSE_EVENT_COMMAND)
    e = c.mouse_event
    e.station_id, e.tab_id, e.compositor_id, e.element_id, e.web_browser_id = 5, 2, -1, -2147483648, 2147483647
    a = e.mouse_event_args
    a.clicks, a.delta, a.x, a.y = 0, -120, -5, 767
    a.button = 0x100000 | 0x200000
    cases["mouse_event"] = c

    c = command(C.KEYBOARD_EVENT_COMMAND)
    e = c.keyboard_event
    e.station_id, e.tab_id, e.compositor_id, e.element_id, e.web_browser_id = 5, 0, -1, -1, -1
    a = e.keyboard_event_args
    a.key_code, a.repeat_count, a.scan_code = 0x41, 1, 30
    a.extended_key, a.context_code, a.previous_key_state, a.transition_state = True, False, False, False
    cases["keyboard_event"] = c

    c = command(C.PLAY_SOUND_COMMAND)
    c.play_sound.SetInParent()
    cases["play_sound"] = c

    c = command(C.NOTIFY_TAB)
    c.notify_tab.tab_id = 3
    cases["notify_tab"] = c

    c = command(C.SET_TAB_TEXT)
    c.set_tab_text.tab_id = 3
    c.set_tab_text.text = "Bar – 3"
    cases["set_tab_text"] = c

    c = command(C.LOAD_IMAGE)
    c.load_image.name = "logo.png"
    c.load_image.data = bytes(range(256)) + b"\x00\x00"
    cases["load_image"] = c

    c = command(C.UNLOAD_IMAGE)
    c.unload_image.name = "logo.png"
    cases["unload_image"] = c

    c = command(C.EXTERNAL_PROGRAM)
    c.external_program.application_name = "/usr/bin/true"
    c.external_program.command_line = "--version"
    cases["external_program"] = c

    c = command(C.RESTART_APPLICATION)
    c.restart_application.SetInParent()
    cases["restart_application"] = c

    c = command(C.UPDATE_CLIENT_INFO)
    u = c.update_client_info
    u.station_id = 7
    u.hard_disk_free_space_mb = 1000.0
    u.physical_memory_free_mb = 512.0
    u.timestamp = -8584592348958000000
    cases["update_client_info"] = c

    # Batches inside batches, in list order.
    c = command(C.BATCH)
    c.batch.commands.add().CopyFrom(cases["create_window"])
    inner = c.batch.commands.add()
    inner.type = C.BATCH
    inner.batch.commands.add().CopyFrom(cases["notify_tab"])
    innermost = inner.batch.commands.add()
    innermost.type = C.BATCH
    innermost.batch.commands.add().CopyFrom(cases["play_sound"])
    inner.batch.commands.add().type = C.BATCH  # an empty batch without its field
    c.batch.commands.add().CopyFrom(cases["set_tab_text"])
    cases["nested_batches"] = c
    return cases


def parse(data):
    """The client's parse: decode completely, then require every `type`, batched ones included
    (Python's ParseFromString leaves the completeness test to the caller). On a tag 0 or an
    end-group tag this runtime stops with a warning that not all data was converted; that is a
    failed decode."""
    parsed = C()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        parsed.ParseFromString(data)
    if caught:
        raise DecodeError(str(caught[0].message))
    if not parsed.IsInitialized():
        raise DecodeError("missing required fields: " + ", ".join(parsed.FindInitializationErrors()))
    return parsed


def lines():
    for line in sys.stdin:
        parts = line.split()
        if parts:
            yield parts[0], bytes.fromhex(parts[1]) if len(parts) > 1 else b""


def main():
    mode = sys.argv[1]
    cases = make_cases()
    if mode == "build":
        for name, c in cases.items():
            print(name, c.SerializeToString().hex())
    elif mode == "check":
        for name, data in lines():
            expected = cases[name]
            try:
                parsed = parse(data)
            except DecodeError as e:
                print(name, "FAIL does not parse:", e)
                continue
            if parsed != expected:
                print(name, "FAIL parses to other values")
            elif expected.SerializeToString() != data:
                print(name, "FAIL bytes differ from", expected.SerializeToString().hex())
            else:
                print(name, "OK")
    elif mode == "reparse":
        for ident, data in lines():
            try:
                parsed = parse(data)
                print(ident, parsed.SerializeToString().hex())
            except DecodeError:
                print(ident, "FAIL")
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
