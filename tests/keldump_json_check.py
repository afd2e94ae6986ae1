#!/usr/bin/env python3
"""Checks keldump's JSON document of an object against its text dump.

    keldump_json_check.py DUMP.kmo DOC.json [OBJECT]

DUMP.kmo is `keldump [options] OBJECT`, DOC.json `keldump --json [options]
OBJECT` (the same options). The document must parse with python's json
module and say what the text says: the file header, every record with
every field (offsets counted from the records' sizes), every segment with
every content byte, and with -o or -p the placement and the symbol table.
With OBJECT, each segment's contents are also compared with the file's
bytes at the segment's offset. Prints what differs and exits 1, or exits 0.
"""

import json
import re
import sys

# Field widths in bytes (0: a text), in the order of their bytes.
KINDS = {
    "relocation": (1, [("patch_segment", 1), ("patch_offset", 4), ("patch_width", 1), ("target_segment", 2)]),
    "numbered_symbol": (2, [("attributes", 1), ("number", 2), ("symbol", 0)]),
    "export": (3, [("attributes", 1), ("symbol_segment", 1), ("symbol_offset", 4), ("symbol", 0)]),
    "long_name": (4, [("string", 0)]),
    "bss": (5, [("bss_size", 4)]),
    "segment_relocation": (6, None),
    "numbered_symbol_alt": (7, None),
    "long_name_alt": (8, None),
    "valued_symbol": (10, [("number", 2), ("value", 4), ("second_number", 2), ("symbol", 0)]),
}
for _name, _alike in (("segment_relocation", "relocation"), ("numbered_symbol_alt", "numbered_symbol"),
                      ("long_name_alt", "long_name")):
    KINDS[_name] = (KINDS[_name][0], KINDS[_alike][1])

ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "0": "\0", "\\": "\\", '"': '"'}

problems = []


def differ(what, text_value, json_value):
    if text_value != json_value:
        problems.append(f"{what}: the text says {text_value!r}, the document {json_value!r}")


def unquote(token):
    """A quoted kelmk text (the quotes included), as a str of code points 0-255."""
    out, i = [], 1
    while i < len(token) - 1:
        c = token[i]
        if c == "\\":
            if token[i + 1] == "x":
                out.append(chr(int(token[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append(ESCAPES[token[i + 1]])
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


# A word: bare characters and quoted texts (blanks inside quotes included).
TOKEN = re.compile(r'(?:[^\s"]|"(?:[^"\\]|\\.)*")+')


def tokens(text):
    return TOKEN.findall(text)


def byte_list(items):
    """The bytes of a kelmk byte list as keldump writes them."""
    words, out, i = tokens(items), bytearray(), 0
    while i < len(words):
        w = words[i]
        if w.startswith('"'):
            out += unquote(w).encode("latin-1")
        elif w == "zeros":
            out += bytes(int(words[i + 1]))
            i += 1
        elif w == "fill":
            out += bytes([int(words[i + 2], 0)]) * int(words[i + 1])
            i += 2
        else:
            out += bytes.fromhex(w)
        i += 1
    return bytes(out)


def fields_of(words):
    fields = {}
    for w in words:
        key, value = w.split("=", 1)
        fields[key] = unquote(value) if value.startswith('"') else int(value)
    return fields


def typed_size(kind, fields):
    size = 2
    for name, width in KINDS[kind][1]:
        size += width if width else len(fields.get(name, "").encode("latin-1")) + 1
    return size


def parse_text(lines):
    """What the text dump says, in the document's shape."""
    said = {"file": {}, "records": [], "segments": [], "symbols": None}
    at = None
    decoded_comment = None
    placement = None
    for line in lines:
        if m := re.fullmatch(r"# (.*): KELMO v2 object, \d+ segments?", line):
            said["file"]["name"] = m.group(1)
        elif m := re.fullmatch(r"(?:# )?object_length (\d+)(?:   # the size rule gives \d+)?", line):
            said["file"]["object_length"] = int(m.group(1))
        elif m := re.fullmatch(r"# header_length (\d+)", line):
            said["file"]["header_length"] = int(m.group(1))
        elif m := re.fullmatch(r"# header records: \d+ bytes? at file offset (\d+)", line):
            at = int(m.group(1))
        elif m := re.fullmatch(r"# (\w+) whose text runs past the bytes the reader takes:(.*)", line):
            decoded_comment = {"kind": m.group(1), **fields_of(tokens(m.group(2)))}
        elif m := re.fullmatch(r"raw type=(\d+) record_length=(\d+) content=(.*)", line):
            content = byte_list(m.group(3))
            said["records"].append({"kind": "raw", "type": int(m.group(1)), "offset": at,
                                    "record_length": int(m.group(2)), "content": content.hex(),
                                    "decoded": decoded_comment})
            at += 2 + len(content)
        elif line.split(" ", 1)[0] in KINDS:
            words = tokens(line)
            kind, fields = words[0], fields_of(words[1:])
            size = typed_size(kind, fields)
            record = {"kind": kind, "type": KINDS[kind][0], "offset": at,
                      "record_length": fields.pop("record_length", size - 2)}
            for name, width in KINDS[kind][1]:
                record[name] = fields.get(name, "" if width == 0 else 0)
            said["records"].append(record)
            at += size
        elif m := re.fullmatch(r"(segment type=.*?)\s+# .*, (\d+) bytes? at file offset (\d+)", line):
            f = fields_of(tokens(m.group(1))[1:])
            said["segments"].append({"type": f["type"], "number": f["number"], "reserved": f.get("reserved", 0),
                                     "offset": int(m.group(3)), "length": int(m.group(2)), "contents": b""})
        elif line.startswith("  ") and said["segments"]:
            # Content lines are hex pairs and runs, never quoted text.
            said["segments"][-1]["contents"] += byte_list(line.split("#", 1)[0])
        elif m := re.fullmatch(r"# as kelbin -o 0x([0-9a-f]+) -p (\d+) places it:", line):
            placement = {"origin": int(m.group(1), 16), "align": int(m.group(2))}
            said["placement"] = placement
        elif m := re.fullmatch(r"# (code|data|bss): +([0-9a-f]{8})", line):
            placement[m.group(1)] = int(m.group(2), 16)
        elif line == "# Symbol table is ...":
            said["symbols"] = []
        elif said["symbols"] is not None and line.startswith("# ") and not re.fullmatch(
                r"#  \.\.\. slot \d+ \.\.\.|# \.+ end of Symbol table\.", line):
            said["symbols"].append(line)
    for segment in said["segments"]:
        segment["contents"] = segment["contents"].hex()
    return said


def symbol_lines(exports):
    """The text dump's comment lines of the symbol table's entries; a line
    break in a name starts a comment line of its own."""
    text = ""
    for e in exports:
        label = {0: "code", 1: "data", 2: "bss"}.get(e["segment"], str(e["segment"]))
        text += f"{e['symbol']:<32} {label}:{e['address']:08x} (0)\n"
    return ["# " + line for line in text.split("\n")[:-1]]


def check(text_path, json_path, object_path):
    with open(text_path, encoding="latin-1", newline="") as f:
        lines = f.read().split("\n")
    with open(json_path, encoding="utf-8") as f:
        doc = json.load(f)
    said = parse_text(lines)

    differ("top-level keys", ["file", "records", "segments"] + (["placement", "exports"] if "placement" in said
                                                                else []), list(doc))
    differ("file name", said["file"]["name"], doc["file"]["name"].replace("\n", "\\n"))
    differ("magic", "KELMO2", doc["file"]["magic"])
    for key in ("object_length", "header_length"):
        differ(key, said["file"][key], doc["file"][key])

    differ("number of records", len(said["records"]), len(doc["records"]))
    for i, (t, j) in enumerate(zip(said["records"], doc["records"])):
        differ(f"record {i}", t, j)

    differ("number of segments", len(said["segments"]), len(doc["segments"]))
    object_bytes = open(object_path, "rb").read() if object_path else None
    for i, (t, j) in enumerate(zip(said["segments"], doc["segments"])):
        differ(f"segment {i}", t, j)
        if object_bytes is not None:
            in_file = object_bytes[j["offset"]:j["offset"] + j["length"]].hex()
            differ(f"segment {i} in the file", in_file, j["contents"])

    if "placement" in said:
        gap = said["placement"]["data"] - said["placement"]["code"] - len(said["segments"][0]["contents"]) // 2
        differ("placement", {**said["placement"], "gap": gap}, doc["placement"])
        differ("symbol table", said["symbols"], symbol_lines(doc["exports"]))
        bases = {0: doc["placement"]["code"], 1: doc["placement"]["data"]}
        for e in doc["exports"]:
            relocated = (e["offset"] + bases.get(e["segment"], doc["placement"]["bss"])) % 2**32
            differ(f"address of {e['symbol']!r}", relocated, e["address"])

    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    sys.exit(check(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else None))
