#!/usr/bin/env python3
"""Instruction check: the linked module uses nothing the PSP's CPU lacks.

The console's CPU runs MIPS II code with a single-precision FPU; it has no 64-bit instructions,
no double-precision arithmetic and no load-linked/store-conditional pair. The cross compiler is
told -march=mips2, which still allows ll/sc and the double-precision forms, so the linked code
is disassembled and every instruction is looked at.
"""

import argparse
import re
import subprocess
import sys

FORBIDDEN = {
    # load-linked / store-conditional
    "ll", "sc", "lld", "scd",
    # 64-bit integer instructions
    "dadd", "daddi", "daddiu", "daddu", "dsub", "dsubu", "dmult", "dmultu", "ddiv", "ddivu",
    "dsll", "dsll32", "dsllv", "dsra", "dsra32", "dsrav", "dsrl", "dsrl32", "dsrlv",
    "ld", "sd", "ldl", "ldr", "sdl", "sdr", "lwu", "dmfc1", "dmtc1",
    # double-precision memory access
    "ldc1", "sdc1",
}
DOUBLE_PRECISION = re.compile(r"\.d(\.|$)|^cvt\.[a-z]+\.d$")
LINE = re.compile(r"^\s*[0-9a-f]+:\s+[0-9a-f]{8}\s+(?P<mnemonic>\S+)")


def forbidden(mnemonic):
    return mnemonic in FORBIDDEN or bool(DOUBLE_PRECISION.search(mnemonic))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    failed = False
    for path in args.files:
        listing = subprocess.run([args.objdump, "-d", path],
                                 check=True, capture_output=True, text=True).stdout
        count = 0
        bad = []
        function = "?"
        for line in listing.splitlines():
            header = re.match(r"^[0-9a-f]+ <(?P<name>[^>]+)>:$", line)
            if header:
                function = header.group("name")
                continue
            match = LINE.match(line)
            if not match:
                continue
            count += 1
            if forbidden(match.group("mnemonic")):
                bad.append(f"{function}: {line.strip()}")
        if bad:
            failed = True
            print(f"console instructions: FAILED, {path}: {len(bad)} of {count} instructions the console lacks:")
            for line in bad:
                print(f"  {line}")
        else:
            print(f"console instructions: ok, {path}: {count} instructions, none the console lacks")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
