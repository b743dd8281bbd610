#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets (fuzz/) into OUT/<target>/.

    tools/fuzz_seeds.py OUT SOURCE...

Each SOURCE is a folder searched recursively for tables (.dbf, .dbc), memo files (.dbt,
.fpt, .smt, .dct) and index files (.mdx, .cdx, .dcx):

    table  every table up to 32 KiB
    query  every table up to 16 KiB
    index  every index file up to 64 KiB
    memo   every memo file up to 64 KiB that lies beside its table, behind the 33-byte
           prefix memo_fuzzer.cpp reads: the format, then four (block, size) pairs taken
           from the memo references of the table's records

tools/fuzz.sh calls it on the real-file corpus (../shared/corpus) into build-fuzz/seeds
when that folder is there. fuzz/seeds/, the committed seeds replayed by ./test.sh, hold only
files this system writes itself; regenerate them after a change of the fixed task table:

    build-fuzz/fuzz/xb_fuzz_table_replay --dump-fixed /tmp/fixed   (or build/fuzz/...)
    tools/fuzz_seeds.py fuzz/seeds /tmp/fixed examples
"""

import os
import struct
import sys

TABLE_EXTS = {".dbf", ".dbc"}
MEMO_EXTS = {".dbt", ".fpt", ".smt", ".dct"}
INDEX_EXTS = {".mdx", ".cdx", ".dcx"}
MEMO_TYPES = b"MGBP"


def is_dbase7(version):
    return (version & 7) == 4 and version != 0xE5 and (version & 0xF0) != 0x30 \
        and (version & 0x7F) != 0x75


def memo_refs(table):
    """(block, size) of every non-empty memo reference in the records of `table`."""
    if len(table) < 32:
        return []
    version = table[0]
    count = struct.unpack_from("<I", table, 4)[0] & 0x7FFFFFFF
    header_len, record_len = struct.unpack_from("<HH", table, 8)
    db7 = is_dbase7(version)
    at, size = (68, 48) if db7 else (32, 32)
    fields = []  # (offset in record, length, type)
    offset = 1
    while at + size <= min(header_len, len(table)) and table[at] not in (0x0D, 0x0A):
        ftype = table[at + (32 if db7 else 11)]
        length = table[at + (33 if db7 else 16)]
        fields.append((offset, length, ftype))
        offset += length
        at += size
    refs = []
    for rec in range(count):
        start = header_len + rec * record_len
        if record_len == 0 or start + record_len > len(table):
            break
        for foff, length, ftype in fields:
            if bytes([ftype]) not in MEMO_TYPES:
                continue
            raw = table[start + foff:start + foff + length]
            if length == 4:
                block, msize = struct.unpack("<I", raw)[0], 0
            elif length == 10 and version == 0xE5:
                if raw.strip(b" ") == b"":
                    continue  # never assigned
                msize, block = struct.unpack_from("<II", raw, 2)
            else:
                text = raw.strip(b" \0")
                if not text.isdigit():
                    continue
                block, msize = int(text), 0
            if block > 0 and (block, msize) not in refs:
                refs.append((block, msize))
    return refs


def memo_format(version, memo_ext):
    if memo_ext in (".fpt", ".dct"):
        return 2
    if memo_ext == ".smt":
        return 3
    return 0 if version == 0x83 else 1


def memo_seed(table, memo, memo_ext):
    refs = memo_refs(table)
    # Four references spread over the file: first, last and two between.
    if len(refs) > 4:
        refs = [refs[(len(refs) - 1) * i // 3] for i in range(4)]
    refs += [(0, 0)] * (4 - len(refs))
    prefix = bytes([memo_format(table[0], memo_ext)])
    for block, size in refs:
        prefix += struct.pack("<II", block, size)
    return prefix + memo


def seed_name(source, path):
    rel = os.path.relpath(path, source)
    return rel.replace(os.sep, "__").replace(" ", "_")


def copy(out, target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[1]
    written = {}
    for source in argv[2:]:
        for folder, _, files in os.walk(source):
            by_lower = {name.lower(): name for name in files}
            for name in sorted(files):
                path = os.path.join(folder, name)
                stem, ext = os.path.splitext(name)
                ext = ext.lower()
                size = os.path.getsize(path)
                seed = seed_name(source, path)
                if ext in TABLE_EXTS:
                    data = read(path)
                    if size <= 32 * 1024:
                        copy(out, "table", seed, data)
                        written["table"] = written.get("table", 0) + 1
                    if size <= 16 * 1024:
                        copy(out, "query", seed, data)
                        written["query"] = written.get("query", 0) + 1
                    for memo_ext in MEMO_EXTS:
                        memo_name = by_lower.get(stem.lower() + memo_ext)
                        if memo_name is None:
                            continue
                        memo_path = os.path.join(folder, memo_name)
                        if os.path.getsize(memo_path) <= 64 * 1024 and len(data) >= 32:
                            copy(out, "memo", seed_name(source, memo_path),
                                 memo_seed(data, read(memo_path), memo_ext))
                            written["memo"] = written.get("memo", 0) + 1
                elif ext in INDEX_EXTS and size <= 64 * 1024:
                    copy(out, "index", seed, read(path))
                    written["index"] = written.get("index", 0) + 1
    for target in sorted(written):
        print(f"{target}: {written[target]} seeds in {os.path.join(out, target)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
