#!/usr/bin/env python3
"""Size check: the module's code and data for the console CPU, by kind, with its three big
tables accounted for by name.

Fails when a named table is missing or has another size than its layout gives, when the module
grows past its budget, or when an object carries a loaded section that the console's loader
would not expect from this module (static constructors, unwind tables...).
"""

import argparse
import subprocess
import sys

from console_limits import demangle

# The whole module: code, constants and static storage. The module is loaded into the system's
# own memory, which the system and every other plug-in share, so it stays small; the three
# tables below are most of it.
MODULE_BUDGET_BYTES = 64 * 1024

# name: (kind, expected size or None, entry count, what an entry is)
NAMED = {
    "pictureSlots": ("bss", 3 * 40 * 40 * 4, 3, "picture slot"),
    "profileTable": ("bss", None, 20, "profile"),
    "font8x8": ("rodata", 256 * 8, 256, "glyph"),
}

KINDS = ("text", "rodata", "data", "bss")
# Sections that are not loaded, or that only describe the object to the linker.
# Sections that describe the code and are not loaded (.group: the member list of a COMDAT
# group, such as an inline function kept out of line).
IGNORED = (".reginfo", ".MIPS.abiflags", ".pdr", ".mdebug.", ".comment", ".note.", ".gnu.attributes", ".group")
SYMBOL_KINDS = {"t": "text", "r": "rodata", "d": "data", "b": "bss"}


def section_kind(name):
    if name == ".text" or name.startswith(".text."):
        return "text"
    if name.startswith((".rodata", ".lib.ent", ".lib.stub")):
        return "rodata"
    if name.startswith((".data", ".sdata")):
        return "data"
    if name.startswith((".bss", ".sbss")):
        return "bss"
    return None


def sections(size_tool, obj):
    """(section, bytes) of one object, from `size -A`."""
    output = subprocess.run([size_tool, "-A", obj], check=True, capture_output=True, text=True).stdout
    rows = []
    for line in output.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[0].startswith(".") and fields[1].isdigit():
            rows.append((fields[0], int(fields[1])))
    return rows


def symbols(nm, obj):
    """(name, bytes, kind) of the sized symbols one object defines, from `nm --size-sort`."""
    output = subprocess.run([nm, "--defined-only", "--size-sort", "-S", obj],
                            check=True, capture_output=True, text=True).stdout
    rows = []
    for line in output.splitlines():
        fields = line.split()
        if len(fields) == 4:
            rows.append((fields[3], int(fields[1], 16), SYMBOL_KINDS.get(fields[2].lower(), fields[2])))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, fromfile_prefix_chars="@")
    parser.add_argument("--size", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args()

    totals = dict.fromkeys(KINDS, 0)
    problems = []
    for obj in args.objects:
        short = obj.rsplit("/", 1)[-1]
        for name, size in sections(args.size, obj):
            kind = section_kind(name)
            if kind:
                totals[kind] += size
            elif size and not name.startswith(IGNORED):
                problems.append(f"{short} has an unexpected section {name} of {size} bytes")

    all_symbols = [row for obj in args.objects for row in symbols(args.nm, obj)]
    named = {}
    for name, size, kind in all_symbols:
        if name in NAMED:
            named.setdefault(name, []).append((size, kind))

    total = sum(totals.values())
    print(f"console size: {total} bytes of {MODULE_BUDGET_BYTES} budget: "
          + "  ".join(f"{kind} {totals[kind]}" for kind in KINDS))
    print("  named tables:")
    accounted = dict.fromkeys(KINDS, 0)
    for name, (kind, expected, count, entry) in NAMED.items():
        found = named.get(name, [])
        if len(found) != 1:
            problems.append(f"{name} is defined {len(found)} times in the module, not once")
            continue
        size, actual_kind = found[0]
        accounted[actual_kind] = accounted.get(actual_kind, 0) + size
        print(f"    {name:<14} {actual_kind:<6} {size:6d}  {count} x {size // count} bytes per {entry}")
        if actual_kind != kind:
            problems.append(f"{name} is in {actual_kind}, not {kind}")
        if expected is not None and size != expected:
            problems.append(f"{name} is {size} bytes, not {expected}")
        if size % count:
            problems.append(f"{name} is {size} bytes, not {count} whole entries")
    print("    everything else: "
          + "  ".join(f"{kind} {totals[kind] - accounted.get(kind, 0)}" for kind in KINDS)
          + " (sections are padded to 16 bytes per object)")
    print("  largest other symbols:")
    others = sorted((row for row in all_symbols if row[0] not in NAMED), key=lambda r: -r[1])
    readable = demangle(args.nm, [row[0] for row in others[:10]])
    for name, size, kind in others[:10]:
        print(f"    {size:6d}  {kind:<6} {readable.get(name, name)}")

    if total > MODULE_BUDGET_BYTES:
        problems.append(f"{total} bytes is over the budget of {MODULE_BUDGET_BYTES}")
    for problem in problems:
        print(f"console size: FAILED, {problem}")
    if problems:
        return 1
    print("console size: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
