#!/usr/bin/env python3
"""Imports check: the module's objects, compiled for the console, may call only the system
operations and the C library functions named in console_limits.py.

A symbol one module object uses and another defines stays inside the module; everything else
the objects leave undefined must come from outside, and that is what is checked. Exits 1 and
names each offending symbol and the objects that use it.
"""

import argparse
import subprocess
import sys

from console_limits import C_LIBRARY_STACK_BYTES, demangle, forbidden_reason, read_system_operations


def symbols(nm, obj, *options):
    output = subprocess.run([nm, *options, "--format=posix", obj], check=True,
                            capture_output=True, text=True).stdout
    return {line.split()[0] for line in output.splitlines() if line.strip()}


def classify(symbol, system_operations):
    """Returns (allowed, what it is)."""
    if symbol in system_operations:
        return True, "system operation"
    if symbol in C_LIBRARY_STACK_BYTES:
        return True, "C library"
    reason = forbidden_reason(symbol)
    if reason:
        return False, f"refused: {reason}"
    return False, "refused: neither a system operation nor an allowed C library function"


def main():
    parser = argparse.ArgumentParser(description=__doc__, fromfile_prefix_chars="@")
    parser.add_argument("--nm", required=True)
    parser.add_argument("--system-operations", required=True, help="the system operations header")
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args()

    system_operations = read_system_operations(args.system_operations)
    defined = set()
    users = {}
    for obj in args.objects:
        defined |= symbols(args.nm, obj, "--defined-only", "--extern-only")
        for symbol in symbols(args.nm, obj, "--undefined-only"):
            users.setdefault(symbol, []).append(obj.rsplit("/", 1)[-1])
    imports = sorted(set(users) - defined)
    readable = demangle(args.nm, imports)

    failures = 0
    print(f"console imports: {len(imports)} symbols from outside the module "
          f"({len(args.objects)} objects)")
    for symbol in imports:
        allowed, what = classify(symbol, system_operations)
        failures += not allowed
        shown = readable.get(symbol, symbol)
        name = symbol if shown == symbol else f"{symbol} ({shown})"
        print(f"  {'ok  ' if allowed else 'FAIL'} {name:<32} {what}; used by {', '.join(sorted(users[symbol]))}")
    if failures:
        print(f"console imports: FAILED, {failures} symbols the module may not use on the console")
        return 1
    print("console imports: ok, only system operations and allowed C library functions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
