#!/usr/bin/python3
"""Independent peer for the command processor tests: builds commands with Python's protobuf runtime
from the project's .proto files and prints, one case a line,

    <case> <command hex> [<type>:<message hex> ...]

where the list after the command is what a processor that records every operation must see, in
order. Every scalar field of each command message gets a value, so a message handed to the wrong
operation, or a default instance where the real message was due, shows in the bytes.

The module path of the generated MoxWIXO/*_pb2.py comes from PYTHONPATH.
"""
from google.protobuf.descriptor import FieldDescriptor as F

from MoxWIXO import Command_pb2 as cmd

C = cmd.Command
TYPES = [(name, number) for name, number in C.Type.items()]
# The field of each type carries number type + 2.
FIELD_OF = {number: C.DESCRIPTOR.fields_by_number[number + 2].name for _, number in TYPES}


def fill(message, seed):
    """Gives every scalar field a value derived from seed; nested messages are left alone."""
    for i, field in enumerate(message.DESCRIPTOR.fields):
        if field.label == F.LABEL_REPEATED or field.type == F.TYPE_MESSAGE:
            continue
        v = seed * 16 + i + 1
        if field.type == F.TYPE_ENUM:
            values = field.enum_type.values
            setattr(message, field.name, values[v % len(values)].number)
        elif field.type in (F.TYPE_STRING,):
            setattr(message, field.name, "s%d" % v)
        elif field.type == F.TYPE_BYTES:
            setattr(message, field.name, b"b%d" % v)
        elif field.type == F.TYPE_BOOL:
            setattr(message, field.name, True)
        elif field.type in (F.TYPE_FLOAT, F.TYPE_DOUBLE):
            setattr(message, field.name, v + 0.5)
        else:
            setattr(message, field.name, v)
    return message


def single(number, seed, with_message=True):
    c = C()
    c.type = number
    sub = getattr(c, FIELD_OF[number])
    if with_message:
        fill(sub, seed)
        sub.SetInParent()
    return c, "%d:%s" % (number, sub.SerializeToString().hex())


def line(case, command, expected):
    print(case, command.SerializeToString().hex(), *expected)


for name, number in TYPES:
    if name == "BATCH":
        continue
    c, e = single(number, number)
    line("single_" + name, c, [e])
    c, e = single(number, number, with_message=False)
    line("absent_" + name, c, [e])

# A batch in order, an empty batch, a nested batch expanded in place.
batch = C()
batch.type = C.BATCH
batch.batch.SetInParent()
expected = []
for number in (1, 19, 11, 10, 3):
    c, e = single(number, 40 + number)
    batch.batch.commands.add().CopyFrom(c)
    expected.append(e)
line("batch_in_order", batch, expected)

empty = C()
empty.type = C.BATCH
empty.batch.SetInParent()
line("batch_empty", empty, [])

outer = C()
outer.type = C.BATCH
first, e1 = single(2, 7)
inner = C()
inner.type = C.BATCH
second, e2 = single(5, 8)
inner.batch.commands.add().CopyFrom(second)
last, e3 = single(14, 9)
outer.batch.commands.add().CopyFrom(first)
outer.batch.commands.add().CopyFrom(inner)
outer.batch.commands.add().CopyFrom(last)
line("batch_nested_in_place", outer, [e1, e2, e3])


def nested(depth):
    leaf, e = single(14, 3)
    c = leaf
    for _ in range(depth):
        wrapper = C()
        wrapper.type = C.BATCH
        wrapper.batch.commands.add().CopyFrom(c)
        c = wrapper
    return c, e


# Each batch level is two message levels, so the parser's own nesting limit stops the bytes of a
# much shallower tree than the processor's bound; in-process trees go deeper (the C++ test).
c, e = nested(40)
line("batch_40_deep", c, [e])
