#!/usr/bin/python3
"""Independent peer for the compositor tests: Python's protobuf runtime over the project's .proto
files builds random element command sequences and keeps its own model of the element tree they
leave behind.

  cases COUNT STEPS SEED   prints, for each of COUNT cases,

      case <name> <root element hex>
      step <command hex> <tree hex>      (STEPS times)
      end

  where each step is one serialised Command (a single element command or a batch of up to four)
  and the tree is the element tree after it, as the model computes it: the root and its
  descendants with every property the commands gave them. The client builds a compositor from the
  tree anew and compares it with the one the commands changed step by step.

The model applies the element commands as the display's layout manager does: an insert under a
missing parent, past the child count or under a text, timer or image is refused, as is deleting
the root, an update of another element type, and a move onto the source itself, into a leaf, into
the source's own subtree or past the destination's child count. Element ids are never reused, so
every id names one element.

The module path of the generated MoxWIXO/*_pb2.py comes from PYTHONPATH.
"""
import random
import sys

from MoxWIXO import BackgroundSettings_pb2 as bg
from MoxWIXO import Command_pb2 as cmd
from MoxWIXO import LayoutElement_pb2 as le

L = le.LayoutElement
BS = bg.BackgroundSettings
C = cmd.Command
ME = cmd.ModifyElementCommand
MS = cmd.ModifyElementsCommand

FACE = "Mox Fixture"
IMAGES = ["/square.png", "/wide.png", "/missing.png"]
WORDS = ["", "Order 17", "AB", "WAWA BB", "Grüße", "ready 🍔", "x" * 30]
# 2024-01-01 as a FILETIME value, and the timers' spans around it.
BASE_TIME = 133485408000000000
SECOND = 10**7


class Node:
    """One element: its message without children, its children and its parent."""

    def __init__(self, message, parent=None):
        self.msg = L()
        self.msg.CopyFrom(message)
        del self.msg.children[:]
        self.parent = parent
        self.children = []
        if self.is_box():
            self.children = [Node(child, self) for child in message.children]

    def is_box(self):
        return self.msg.type == L.BOX

    def walk(self):
        yield self
        for child in self.children:
            yield from child.walk()

    def within(self, ancestor):
        node = self
        while node is not None:
            if node is ancestor:
                return True
            node = node.parent
        return False

    def to_message(self):
        m = L()
        m.CopyFrom(self.msg)
        for child in self.children:
            m.children.add().CopyFrom(child.to_message())
        return m


class Model:
    def __init__(self, root_message):
        self.root = Node(root_message)

    def find(self, element_id):
        for node in self.root.walk():
            if node.msg.id == element_id:
                return node
        return None

    def insert(self, parent_id, index, messages):
        parent = self.find(parent_id)
        for message in messages:
            if parent is not None and index <= len(parent.children) and parent.is_box():
                node = Node(message, parent)
                if index < 0:
                    parent.children.append(node)
                else:
                    parent.children.insert(index, node)
            if index != -1:
                index += 1

    def delete(self, element_id):
        node = self.find(element_id)
        if node is not None and node is not self.root:
            node.parent.children.remove(node)

    def delete_children(self, element_id):
        node = self.find(element_id)
        if node is not None:
            node.children = []

    def update(self, element_id, update):
        node = self.find(element_id)
        if node is None or update.type != node.msg.type:
            return
        for field, value in update.ListFields():
            if field.name in ("id", "type", "children"):
                continue
            if field.message_type is not None:
                getattr(node.msg, field.name).CopyFrom(value)
            else:
                setattr(node.msg, field.name, value)
        # A text's or timer's font comes whole, its background included, after `background`.
        if update.HasField("font") and node.msg.type in (L.TEXT, L.TIMER):
            node.msg.ClearField("background")
        if len(update.children) > 0 and node.is_box():
            node.children = [Node(child, node) for child in update.children]

    def move(self, source_id, destination_id, index):
        if source_id == destination_id:
            return
        source, destination = self.find(source_id), self.find(destination_id)
        if source is None or destination is None or index > len(destination.children):
            return
        if not destination.is_box() or destination.within(source) or not source.children:
            return
        moving, source.children = source.children, []
        at = max(index, 0)
        for node in moving:
            node.parent = destination
        destination.children[at:at] = moving


class Generator:
    def __init__(self, rng):
        self.rng = rng
        self.next_id = 1

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def colour(self):
        return self.rng.choice([0x202020, 0xFFFFFF, 0x1B1BE0, 0x30A030, 0xC08040, self.rng.randint(0, 0xFFFFFF)])

    def background(self, b, kinds=(BS.SOLID, BS.SOLID, BS.SOLID, BS.HORIZONTAL_GRADIENT, BS.VERTICAL_GRADIENT)):
        b.style = self.rng.choice(kinds)
        if self.rng.random() < 0.3:
            b.alpha = self.rng.choice([0, 96, 200])
        for _ in range(1 if b.style == BS.SOLID else self.rng.randint(2, 3)):
            b.colors.append(self.colour())

    def sides(self, s):
        for name in ("left", "right", "top", "bottom"):
            if self.rng.random() < 0.6:
                setattr(s, name, self.rng.randint(0, 6))

    def font(self, f):
        f.face_name = FACE
        f.size = self.rng.choice([8, 10, 12, 15])
        f.color = self.colour()
        if self.rng.random() < 0.6:
            self.background(f.background, (BS.SOLID,))

    def place(self, m, fixed):
        if fixed:
            m.layout_mode = L.FIXED
            m.x = self.rng.randint(-30, 380)
            m.y = self.rng.randint(-30, 260)
            m.z = self.rng.choice([0, 1, 2, 4, -1])
        elif self.rng.random() < 0.1:
            m.x = self.rng.randint(-30, 300)  # stray positions of automatic elements

    def element(self, depth, kind=None):
        rng = self.rng
        m = L()
        m.id = self.new_id()
        kind = kind or rng.choice([L.BOX] * 3 + [L.TEXT] * 3 + [L.IMAGE, L.TIMER])
        if kind != L.BOX:
            m.type = kind
        self.place(m, rng.random() < 0.25)
        m.width = rng.randint(0, 160)
        m.height = rng.randint(0, 90)
        for name in ("margin_sizes", "padding_sizes", "border_sizes"):
            if rng.random() < 0.3:
                self.sides(getattr(m, name))
        if rng.random() < 0.3:
            self.background(m.border, (BS.SOLID,))
        if rng.random() < 0.15:
            m.corner_radius = rng.randint(1, 12)
        if kind == L.BOX:
            if rng.random() < 0.8:
                self.background(m.background)
            m.box_direction = rng.randint(1, 4)
            m.box_wrap = rng.randint(0, 2)
            m.box_justify_content = rng.randint(1, 5)
            m.box_align_items = rng.randint(1, 3)
            m.box_align_content = rng.randint(1, 5)
            if depth < 4 and rng.random() < 0.4:
                for _ in range(rng.randint(1, 3)):
                    m.children.add().CopyFrom(self.element(depth + 1))
        elif kind in (L.TEXT, L.TIMER):
            self.font(m.font)
            m.horizontal_alignment = rng.randint(0, 2)
            m.vertical_alignment = rng.randint(0, 2)
            if kind == L.TEXT:
                m.text = rng.choice(WORDS)
            else:
                m.timer_type = rng.choice([L.ELAPSE, L.EXPIRATION])
                m.current_time = BASE_TIME
                m.target_time = BASE_TIME + rng.randint(-4000, 4000) * SECOND
        else:
            m.image.style = BS.IMAGE
            m.image.image_name = rng.choice(IMAGES)
            m.image.image_display_style = rng.randint(1, 2)
            if rng.random() < 0.3:
                m.image.alpha = 160
        return m

    def update_for(self, node):
        """An update of some of the node's properties, now and then of another type."""
        rng = self.rng
        u = L()
        u.type = node.msg.type if rng.random() < 0.93 else rng.choice([L.BOX, L.TEXT, L.IMAGE, L.TIMER])
        choices = ["size", "background", "sides", "place", "mode", "radius"]
        if node.msg.type == L.BOX:
            choices += ["box", "box", "children"]
        elif node.msg.type == L.TEXT:
            choices += ["text", "text", "font", "align"]
        elif node.msg.type == L.TIMER:
            choices += ["font", "align", "time"]
        else:
            choices += ["image"]
        for what in rng.sample(choices, rng.randint(1, 3)):
            if what == "size":
                u.width = rng.randint(0, 160)
                if rng.random() < 0.5:
                    u.height = rng.randint(0, 90)
            elif what == "background":
                if node.msg.type == L.IMAGE or rng.random() < 0.3:
                    self.background(u.border, (BS.SOLID,))
                else:
                    self.background(u.background)
            elif what == "sides":
                self.sides(getattr(u, rng.choice(["margin_sizes", "padding_sizes", "border_sizes"])))
            elif what == "place":
                self.place(u, False)
                u.z = rng.choice([0, 1, 3, -2])
                u.y = rng.randint(-30, 260)
            elif what == "mode":
                self.place(u, rng.random() < 0.5)
                if not u.HasField("layout_mode"):
                    u.layout_mode = L.AUTOMATIC
            elif what == "radius":
                u.corner_radius = rng.choice([0, 0, 5])
            elif what == "box":
                u.box_direction = rng.randint(1, 4)
                u.box_justify_content = rng.randint(1, 5)
                u.box_wrap = rng.randint(0, 2)
            elif what == "children":
                for _ in range(rng.randint(1, 3)):
                    u.children.add().CopyFrom(self.element(3))
            elif what == "text":
                u.text = rng.choice(WORDS)
            elif what == "font":
                self.font(u.font)
            elif what == "align":
                u.horizontal_alignment = rng.randint(0, 2)
                u.vertical_alignment = rng.randint(0, 2)
            elif what == "time":
                u.target_time = BASE_TIME + rng.randint(-4000, 4000) * SECOND
            elif what == "image":
                u.image.style = BS.IMAGE
                u.image.image_name = rng.choice(IMAGES)
                u.image.image_display_style = rng.randint(1, 2)
        return u

    def command(self, model):
        rng = self.rng
        nodes = list(model.root.walk())
        node = rng.choice(nodes)
        boxes = [n for n in nodes if n.is_box()] or nodes
        op = rng.choices(["insert", "update", "delete", "children", "move", "missing"],
                         [30, 34, 12, 4, 14, 2])[0]
        c = C()
        if op == "move":
            source = rng.choice(boxes if rng.random() < 0.9 else nodes)
            destination = rng.choice(boxes if rng.random() < 0.85 else nodes)
            c.type = C.MODIFY_ELEMENTS
            m = c.modify_elements
            m.operation = MS.MOVE_CHILDREN
            m.source_element_id = source.msg.id
            m.destination_element_id = destination.msg.id
            m.index = rng.randint(-1, len(destination.children) + 1)
            model.move(m.source_element_id, m.destination_element_id, m.index)
            return c
        c.type = C.MODIFY_ELEMENT
        m = c.modify_element
        if op == "insert":
            parent = rng.choice(boxes) if rng.random() < 0.9 else node
            m.operation = ME.INSERT_CHILDREN
            m.element_id = parent.msg.id
            m.index = rng.choice([-1, -1, 0, len(parent.children), rng.randint(0, len(parent.children) + 1)])
            # Small trees: a kitchen screen has a few dozen elements per compositor.
            count = 1 if len(nodes) > 40 else rng.randint(1, 3)
            for _ in range(count):
                m.elements.add().CopyFrom(self.element(2))
            model.insert(m.element_id, m.index, m.elements)
        elif op == "update":
            m.operation = ME.UPDATE_ELEMENT
            m.element_id = node.msg.id
            m.updated_element.CopyFrom(self.update_for(node))
            model.update(m.element_id, m.updated_element)
        elif op == "delete":
            m.operation = ME.DELETE_ELEMENT
            m.element_id = node.msg.id
            model.delete(m.element_id)
        elif op == "children":
            m.operation = ME.DELETE_CHILDREN
            m.element_id = node.msg.id
            model.delete_children(m.element_id)
        else:
            m.operation = rng.choice([ME.UPDATE_ELEMENT, ME.DELETE_ELEMENT, ME.INSERT_CHILDREN])
            m.element_id = 100000 + rng.randint(0, 10)
            m.elements.add().CopyFrom(self.element(4, L.TEXT))
        return c

    def root(self):
        m = L()
        m.id = 1
        m.width = 420
        m.height = 280
        if self.rng.random() < 0.5:
            m.layout_mode = L.FIXED
            m.x = self.rng.randint(0, 20)
            m.y = self.rng.randint(0, 20)
        if self.rng.random() < 0.8:
            m.background.style = BS.SOLID
            m.background.colors.append(self.colour())
        m.box_direction = self.rng.randint(1, 4)
        m.box_wrap = self.rng.randint(0, 2)
        for _ in range(self.rng.randint(2, 5)):
            m.children.add().CopyFrom(self.element(1))
        return m


def cases(count, steps, seed):
    rng = random.Random(seed)
    for case in range(count):
        generator = Generator(rng)
        root = generator.root()
        model = Model(root)
        print("case", "seed%d_%d" % (seed, case), root.SerializeToString().hex())
        for _ in range(steps):
            commands = [generator.command(model) for _ in range(rng.choice([1, 1, 2, 4]))]
            if len(commands) == 1:
                command = commands[0]
            else:
                command = C()
                command.type = C.BATCH
                for inner in commands:
                    command.batch.commands.add().CopyFrom(inner)
            print("step", command.SerializeToString().hex(), model.root.to_message().SerializeToString().hex())
        print("end")


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "cases":
        cases(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit("usage: compositor_peer.py cases COUNT STEPS SEED")
