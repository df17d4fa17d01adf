#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/: printer replies for the parser
targets, and for fuzz_exports whole host sessions with a printer that answers
every command (the input layout is described in README.md)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


# Header selectors of the header-searching parsers.
CUSTOM, SERIAL, USB, BT, PART = 0, 1, 2, 3, 4

PARSER_SEEDS = {
    "number_reply": [
        bytes([CUSTOM]) + b"7'10\x1f5\x00",
        bytes([USB]) + b"7R1\x1f3\x00",
        bytes([SERIAL]) + b"xx73" + b"1\x1f9600\x00",
        bytes([CUSTOM]) + b"7'11\x1f5\x007'10\x1f7\x00",
        bytes([CUSTOM]) + b"7'10\x1f4294967296\x00",
        bytes([255]) + b"ab" + b"zab1\x1f2\x00",
    ],
    "byte_reply": [
        bytes([SERIAL]) + b"73" + b"2\x1f\x00\x00",
        bytes([SERIAL]) + b"73" + b"4\x1f\x1f\x00",
        bytes([SERIAL]) + b"73" + b"2\x1f11\x00",
    ],
    "text_reply": [
        bytes([BT]) + b"7JB" + b"ab\x1fcd\x00",
        bytes([BT]) + b"7J1name\x00",
        bytes([BT]) + b"7JB\x00",
        bytes([BT]) + b"7J0" + b"x" * 80 + b"\x00",
    ],
    "text_part_reply": [
        bytes([PART]) + b"7zAAhello \x00",
        bytes([PART]) + b"7z@Aw\x00",
        bytes([PART]) + b"7z@A\x00",
    ],
    # selector (command ID 349 + s % 19), copy length - 1, reply
    "bluetooth_item_reply": [
        bytes([6, 79]) + b"7JBab\x1fcd\x00",
        bytes([1, 79]) + b"7J0device\x00",
        bytes([8, 0]) + b"7JIi\x00",
        bytes([10, 15]) + b"7JQ1234\x00",
        bytes([3, 79]) + b"7J1name\x00",
    ],
    "framed_payload": [
        b"_\x01\x02\x03\x04\x00",
        b"x_ab\x00_1234\x00",
    ],
    "framed_value_pair": [
        b"_\x01\x02\x03\x04\x00",
        b"_\x01\x02\x03\x00",
        b"\x01\x02_\x05\x06\x07\x08\x09\x00",
    ],
    "mode_change_reply": [
        b"7\\0\x00",
        b"7\\\x00",
        b"A7 \\1\x00",
        b"\\0\x007",
    ],
    "enter_reply": [
        b"7 \x00",
        b"A7 \x00",
        b"7 0\x00",
    ],
    "parse_decimal": [
        b"\x00" + b"4294967296",
        b"\x02" + b"12\x1f34",
    ],
}

# fuzz_exports: the transport's answers.
SEND = b"\x00\x00"  # GetStatus ready, Write takes everything


def reply(data):
    return b"\x00" + bytes([len(data)]) + data


ACK = reply(b"7 \x00")


def session(setup, calls, answers):
    body = bytes([setup]) + b"".join(calls)
    return u16(len(body)) + body + b"".join(answers)


def record(fill, mask, patches=()):
    out = bytes([fill]) + u32(mask) + bytes([len(patches)])
    for offset, value in patches:
        out += u16(offset) + bytes([value])
    return out


def buffer(capacity, length=True):
    return u16(capacity) + bytes([0 if length else 1])


REGISTER = 2

ITEM_READS = [
    reply(b"7'10\x1f5\x00"),
    reply(b"7R1\x1f3\x00"),
    reply(b"_\x01\x02\x03\x04\x00"),
    reply(b"7JIi\x00"),
    reply(b"731\x1f9600\x00"),
    reply(b"732\x1f\x07\x00"),
    reply(b"733\x1f\x08\x00"),
    reply(b"734\x1f\x09\x00"),
    reply(b"7J0device\x00"),
    reply(b"7J1name\x00"),
]

EXPORT_SEEDS = {
    "realtime": session(REGISTER, [b"\x0a" + u32(0)], [SEND, reply(b"7\\0\x00")]),
    "realtime_partial_busy": session(
        0, [b"\x0a" + u32(18)],
        [b"\x00", b"\x13\x05", b"\x00", b"\x02\x02" + b"7\\", b"\x00\x02" + b"0\x00"]),
    "read_all_items": session(
        REGISTER, [b"\x02\x00\x00" + record(0, 0xFF110101)],
        [a for r in ITEM_READS for a in (SEND, r)]
        + [SEND, reply(b"7zAAhello \x00"), SEND, reply(b"7z@Aworld\x00"), SEND]
        + [SEND, reply(b"7JBab\x1fcd\x00")]),
    "read_usb_class": session(REGISTER, [b"\x02\x01\x00" + record(0x55, 0x100)], [SEND, reply(b"7R1\x1f3\x00")]),
    "write_selection": session(REGISTER, [b"\x03" + u32(0x102)], [SEND, SEND, ACK, SEND, SEND]),
    "write_usb_class": session(REGISTER, [b"\x04" + u32(1) + u16(0x102) + b"\x00"], [SEND, SEND, SEND]),
    "write_baud_rate": session(REGISTER, [b"\x05" + u32(9600) + u16(0x102) + b"\x00"],
                               [SEND, SEND, ACK, SEND, SEND, SEND]),
    "write_serial": session(
        REGISTER, [b"\x06\x00" + record(1, 0x0F000000, [(8, 0x80), (9, 0x25), (10, 0), (11, 0)])],
        [SEND] * 5),
    "write_bluetooth": session(
        REGISTER, [b"\x07\x00" + record(0x41, 0xE0100001, [(99, 0), (177, 0), (258, 0)])], [SEND] * 6),
    "setting_mode": session(0, [b"\x08", b"\x09"], [SEND, ACK, SEND]),
    "security": session(
        0, [b"\x0b\x00\x00", b"\x0c" + bytes(range(1, 24)) + b"\x00"],
        [a for c in b"QRSTUVWX" for a in (SEND, reply(b"7J" + bytes([c]) + b"1\x00"))] + [SEND] * 7),
    "raw_items": session(
        0, [b"\x0f\x01" + buffer(64), b"\x0f\x30" + buffer(2), b"\x10\x31\x02\x02XY"],
        [SEND, reply(b"7z@Aa\x00"), SEND, SEND, reply(b"7J0abc\x00"), SEND]),
    "commands": session(
        0, [b"\x0d" + u32(13) + u32(0x31) + b"\x02\x02XY" + buffer(16),
            b"\x0e" + u32(18) + buffer(12), b"\x0e" + u32(0) + buffer(11),
            b"\x0d" + u32(14) + u32(0x31) + b"\x00" + u32(5) + buffer(6), b"\x11", b"\x81"],
        []),
    "no_transport": session(1, [b"\x08", b"\x0a" + u32(0), b"\x0d" + u32(14) + u32(0x31) + b"\x00" + u32(0) + buffer(16)],
                            []),
}


def main():
    for target, seeds in PARSER_SEEDS.items():
        for i, data in enumerate(seeds):
            write(target, "seed-%02d" % i, data)
    for name, data in EXPORT_SEEDS.items():
        write("exports", name, data)


if __name__ == "__main__":
    main()
