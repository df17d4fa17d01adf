#!/usr/bin/env python3
"""The published settings-file schema says what the reader accepts: a table of
files, good ones of every item family and the kinds a schema easily lets
through, each judged by the reader (settings_verdict, as `prnif check` reads a
file, no printer) and by python3-jsonschema, which must agree.

Usage: schema_verdicts_test.py SETTINGS_VERDICT SCHEMA_JSON
"""

import json
import os
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    sys.exit("python3-jsonschema is missing (scripts/packages.d/settings.txt)")

E = "\u00e9"  # two bytes of UTF-8
CJK = "\u6771"  # three
EMOJI = "\U0001F5A8"  # four (a printer)


def item(key, value, section="items"):
    """A file giving one item, `value` as JSON text so that its spelling stays."""
    return '{"format": "prnif-settings", "version": 1, "%s": {"%s": %s}%s}' % (
        section, key, value, ', "items": {}' if section != "items" else "")


def text(key, value, section="items"):
    return item(key, json.dumps(value), section)


def metadata(value):
    return '{"format": "prnif-settings", "version": 1, "items": {}, "metadata": %s}' % value


# (what it is, the file, whether the reader takes it). Where the schema is
# stricter than the reader, the verdicts are given as a pair (reader, schema).
CASES = [
    # Numbers: JSON numbers (38400.0 and 3.84e4 are 38400 in JSON), strings in
    # decimal or 0x hex, leading zeros, the ends of each range.
    ("number", item("baud-rate", "38400"), True),
    ("number written as a float", item("baud-rate", "38400.0"), True),
    ("number with an exponent", item("baud-rate", "3.84e4"), True),
    ("number with a fraction", item("baud-rate", "38400.5"), False),
    ("number past the range", item("baud-rate", "2147483648"), False),
    ("number 0 where 1 is the least", item("serial-item-2", "0"), False),
    ("negative zero", item("interface-selection", "-0"), True),
    ("decimal string", text("baud-rate", "2147483647"), True),
    ("decimal string past the range", text("interface-selection", "70000"), False),
    ("decimal string at the range's end", text("interface-selection", "65535"), True),
    ("decimal string with leading zeros", text("serial-item-3", "000255"), True),
    ("decimal string 256 for a byte-sized item", text("serial-item-3", "256"), False),
    ("hex string", text("interface-selection", "0xFFFF"), True),
    ("hex string, lower case, leading zeros", text("usb-class", "0x0009"), True),
    ("hex string past the range", text("usb-class", "0x10"), False),
    ("hex string past a large range", text("baud-rate", "0x80000000"), False),
    ("hex string at a large range's end", text("baud-rate", "0x7fffffff"), True),
    ("0x without digits", text("usb-class", "0x"), False),
    ("number string with a sign", text("usb-class", "+5"), False),
    ("number string with a space", text("usb-class", " 5"), False),
    ("number string ending in a newline", text("usb-class", "5\n"), False),
    ("number string in exponent form", text("baud-rate", "1e3"), False),
    ("number as true", item("usb-class", "true"), False),
    # One-byte items: one character of one byte, 0xNN, "" for none where 0 means none.
    ("byte as a character", text("bt-item-i", "7"), True),
    ("byte as 0xNN", text("bt-item-i", "0x20"), True),
    ("byte as none", text("bt-item-i", ""), True),
    ("byte as a newline", text("bt-item-i", "\n"), True),
    ("byte of several characters", text("bt-item-i", "ab"), False),
    ("byte as a two-byte character", text("bt-item-i", E), False),
    ("byte as 0xN", text("bt-item-i", "0x2"), False),
    ("byte as a character and a newline", text("bt-item-i", "a\n"), False),
    ("secret byte", text("R", "5", "bluetoothSecurity"), True),
    ("secret byte as 0x00", text("R", "0x00", "bluetoothSecurity"), True),
    ("secret byte as one star", text("R", "*", "bluetoothSecurity"), True),
    ("secret byte empty (0 is a value there)", text("R", "", "bluetoothSecurity"), False),
    ("masked secret", text("R", "**", "bluetoothSecurity"), False),
    ("masked secret as null", item("R", "null", "bluetoothSecurity"), False),
    # Texts: at most their bytes of UTF-8, no NUL; the hex form.
    ("text", text("bt-item-1", "Till 3"), True),
    ("text with a newline", text("bt-item-1", "a\n"), True),
    ("text of 80 bytes", text("bt-item-1", "x" * 80), True),
    ("text of 81 bytes", text("bt-item-1", "x" * 81), False),
    ("text of 79 bytes for item A", text("bt-item-a", "x" * 79), True),
    ("text of 80 bytes for item A", text("bt-item-a", "x" * 80), False),
    ("text of 40 two-byte characters", text("bt-item-1", E * 40), True),
    ("text of 50 two-byte characters", text("bt-item-1", E * 50), False),
    ("text of 78 bytes, two-byte characters", text("bt-item-1", "a" * 38 + E * 20), True),
    ("text of 81 bytes, two-byte characters", text("bt-item-1", "a" * 41 + E * 20), False),
    ("text of 26 three-byte characters", text("bt-item-1", CJK * 26 + "ab"), True),
    ("text of 27 three-byte characters", text("bt-item-1", CJK * 27), False),
    ("text of 20 four-byte characters", text("bt-item-1", EMOJI * 20), True),
    ("text of 21 four-byte characters", text("bt-item-1", EMOJI * 19 + "abcde"), False),
    ("text mixing widths, 81 bytes", text("bt-item-1", E * 39 + CJK), False),
    # Counted at the widest by the schema: 40 + 30 bytes, taken by the reader.
    ("text mixing widths, 70 bytes", text("bt-item-1", E * 20 + CJK * 10), (True, False)),
    ("text with a NUL", text("bt-item-1", "a\u0000b"), False),
    ("text as a number", item("bt-item-1", "5"), False),
    ("hex text", item("bt-item-1", '{"hex": "41 42 FF"}'), True),
    ("hex text without spaces, odd spacing", item("bt-item-1", '{"hex": " 4142 4 3 "}'), True),
    ("hex text of 80 bytes", item("bt-item-1", '{"hex": "%s"}' % " ".join(["41"] * 80)), True),
    ("hex text of 81 bytes", item("bt-item-1", '{"hex": "%s"}' % " ".join(["41"] * 81)), False),
    ("hex text with a 00 byte", item("bt-item-1", '{"hex": "41 00"}'), False),
    ("hex text with an odd digit", item("bt-item-1", '{"hex": "414"}'), False),
    ("hex text with a newline", item("bt-item-1", '{"hex": "41\\n"}'), False),
    ("hex text with another key", item("bt-item-1", '{"hex": "41", "x": 1}'), False),
    # Item B: ',' is the separator, "\," a comma, "\\" a backslash.
    ("separated text", text("bt-item-b", "one,two\\,three\\\\"), True),
    ("separated text, bad escape", text("bt-item-b", "a\\b"), False),
    ("separated text, trailing backslash", text("bt-item-b", "a\\"), False),
    ("separated text of 80 escapes", text("bt-item-b", "\\," * 80), True),
    ("separated text of 81 escapes", text("bt-item-b", "\\," * 81), False),
    ("separated text of 40 two-byte characters", text("bt-item-b", E * 40), True),
    ("separated text of 41 two-byte characters", text("bt-item-b", E * 41), False),
    # Read-only items: checked alike, never applied.
    ("pair", item("interface-info", "[1, 65535]", "readOnly"), True),
    ("pair written as floats", item("interface-info", "[1.0, 2e1]", "readOnly"), True),
    ("pair past the range", item("interface-info", "[65536, 0]", "readOnly"), False),
    ("pair with a negative", item("interface-info", "[-1, 0]", "readOnly"), False),
    ("pair of three", item("interface-info", "[1, 2, 3]", "readOnly"), False),
    ("read-only text", text("bt-item-0", "x" * 80, "readOnly"), True),
    ("read-only text too long", text("bt-item-0", "x" * 81, "readOnly"), False),
    ("read-only secret text as stars", text("bt-security-q", "**", "readOnly"), True),
    ("read-only secret text of 17 bytes", text("bt-security-q", "x" * 17, "readOnly"), False),
    # The frame and metadata: a flat object of short texts, numbers, true/false.
    ("version written as a float", '{"format": "prnif-settings", "version": 1.0, "items": {}}', True),
    ("version 2", '{"format": "prnif-settings", "version": 2, "items": {}}', False),
    ("no items", '{"format": "prnif-settings", "version": 1}', False),
    ("unknown item", item("baud", "9600"), False),
    ("metadata", metadata('{"tool": "prnif 1.0.0", "port": "tcp:x", "n": 3.5, "ok": true,'
                          ' "notRead": {"bt-item-a": "no reply"}}'), True),
    ("metadata of 64 keys", metadata(json.dumps({"k%d" % i: i for i in range(64)})), True),
    ("metadata of 65 keys", metadata(json.dumps({"k%d" % i: i for i in range(65)})), False),
    ("metadata key of 64 characters", metadata(json.dumps({E * 64: 1})), True),
    ("metadata key of 65 characters", metadata(json.dumps({"k" * 65: 1})), False),
    ("metadata text of 256 characters", metadata(json.dumps({"t": E * 256})), True),
    ("metadata text of 257 characters", metadata(json.dumps({"t": "x" * 257})), False),
    ("metadata holding an object", metadata('{"t": {"a": 1}}'), False),
    ("metadata holding an array", metadata('{"t": [1]}'), False),
    ("metadata holding null", metadata('{"t": null}'), False),
    ("metadata as a text", metadata('"x"'), False),
    ("notRead holding a number", metadata('{"notRead": {"bt-item-a": 5}}'), False),
    ("notRead as a text", metadata('{"notRead": "x"}'), False),
    ("notRead text of 257 characters", metadata(json.dumps({"notRead": {"a": "x" * 257}})), False),
]


def main():
    verdict_tool, schema_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    # The draft the schema declares is the one validated against, and the
    # one the tool compiles (valijson's draft 7).
    validator_class = jsonschema.validators.validator_for(schema)
    if validator_class is not jsonschema.Draft7Validator:
        sys.exit("the schema declares %s, not draft 7" % schema.get("$schema"))
    validator_class.check_schema(schema)
    validator = validator_class(schema)

    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for index, (_, document, _) in enumerate(CASES):
            path = os.path.join(folder, "%03d.json" % index)
            with open(path, "w", encoding="utf-8") as f:
                f.write(document)
            paths.append(path)
        lines = subprocess.run([verdict_tool] + paths, check=True, capture_output=True,
                               text=True).stdout.splitlines()
    if len(lines) != len(CASES):
        sys.exit("settings_verdict answered %d of %d files" % (len(lines), len(CASES)))

    wrong = []
    for (what, document, expected), line in zip(CASES, lines):
        reader_expected, schema_expected = expected if isinstance(expected, tuple) else (expected, expected)
        reader = line.startswith("accepted")
        errors = list(validator.iter_errors(json.loads(document)))
        by_schema = not errors
        if reader != reader_expected or by_schema != schema_expected:
            wrong.append("%s: reader %s (expected %s), schema %s (expected %s)\n  file: %s\n  reader: %s\n"
                         "  schema: %s" % (what, reader, reader_expected, by_schema, schema_expected,
                                           document[:200], line[:300],
                                           "; ".join(e.message[:200] for e in errors[:3])))
    for entry in wrong:
        print(entry)
    if wrong:
        sys.exit("%d verdicts wrong" % len(wrong))


if __name__ == "__main__":
    main()
