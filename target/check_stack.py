#!/usr/bin/env python3
"""Stack check: the worst-case stack of the worker's whole call tree must stay inside the
worker's stack, less a margin.

It reads the call graphs GCC writes with -fcallgraph-info=su (one .ci file beside each object,
each function with its frame size as -fstack-usage measures it), follows every call from the
entry, and adds for each call that leaves the module the allowance of console_limits.py. The
figure is the deepest path: the sum of the frames along it, callee allowances included.

It fails, naming the functions involved, on anything whose depth cannot be known: recursion, a
call through a pointer, a frame of dynamic size, or a call to a function outside the module
that has no allowance.
"""

import argparse
import re
import sys
from dataclasses import dataclass, field
from pathlib import Path

import console_limits

INDIRECT_CALL = "__indirect_call"

_NODE = re.compile(r'^node: \{ title: "(?P<title>[^"]*)" label: "(?P<label>(?:[^"\\]|\\.)*)"(?P<rest>.*)\}$')
_EDGE = re.compile(r'^edge: \{ sourcename: "(?P<source>[^"]*)" targetname: "(?P<target>[^"]*)"'
                   r'(?: label: "(?P<where>[^"]*)")?')
_FRAME = re.compile(r"^(?P<bytes>\d+) bytes \((?P<kind>[a-z,]+)\)$")


class StackError(Exception):
    """The worst case cannot be known or is too deep."""


@dataclass
class Function:
    unit: str
    title: str  # the symbol
    name: str  # as written in the source, with its parameters
    where: str
    frame: int
    kind: str  # static, dynamic or dynamic,bounded
    calls: list = field(default_factory=list)  # (callee symbol, where the call is)


@dataclass
class Frame:
    """One step of a path: a module function or an allowance for a call out of the module."""
    name: str
    size: int
    note: str


def parse_callgraph(text, unit):
    """The functions one .ci file defines, by symbol."""
    functions = {}
    for line in text.splitlines():
        node = _NODE.match(line)
        if node:
            parts = node.group("label").split("\\n")
            frame = _FRAME.match(parts[-1]) if len(parts) >= 3 else None
            if frame:
                functions[node.group("title")] = Function(
                    unit, node.group("title"), parts[0], parts[1],
                    int(frame.group("bytes")), frame.group("kind"))
            continue
        edge = _EDGE.match(line)
        if edge:
            caller = functions.get(edge.group("source"))
            if caller is None:
                raise StackError(f"{unit}: call from {edge.group('source')}, which the file does not define")
            caller.calls.append((edge.group("target"), edge.group("where") or "?"))
    return functions


class CallTree:
    def __init__(self, units, allowances):
        """units: {unit name: {symbol: Function}}; allowances: {symbol: (bytes, note)}."""
        self.units = units
        self.allowances = allowances
        self.definitions = {}
        for functions in units.values():
            for title, function in functions.items():
                self.definitions.setdefault(title, []).append(function)
        self.memo = {}
        self.active = []

    def find(self, name):
        """Module functions called `name`, by symbol or by their name in the source."""
        found = [f for fs in self.units.values() for f in fs.values()
                 if f.title == name or plain_name(f.name) == name]
        if not found:
            raise StackError(f"entry {name} is not defined in the module's objects")
        if len({f.title for f in found}) > 1:
            raise StackError(f"entry {name} is ambiguous: {', '.join(sorted({f.title for f in found}))}")
        return found

    def callees(self, function, symbol):
        """The definitions a call may reach: the caller's own unit first (a local function),
        else every unit that defines the symbol (an inline function emitted in several)."""
        own = self.units[function.unit].get(symbol)
        return [own] if own else self.definitions.get(symbol, [])

    def deepest(self, function):
        """(bytes, path) of the deepest stack below and including `function`."""
        key = (function.unit, function.title)
        if key in self.memo:
            return self.memo[key]
        if key in self.active:
            cycle = self.active[self.active.index(key):] + [key]
            raise StackError("recursion, so no bound on the stack: "
                             + " -> ".join(self.describe(k) for k in cycle))
        if function.kind != "static" and "bounded" not in function.kind:
            raise StackError(f"{function.name} ({function.where}) has a frame of dynamic size "
                             f"(a variable-length array or alloca)")
        self.active.append(key)
        best = (0, [])
        for symbol, where in function.calls:
            for option in self.reach(function, symbol, where):
                if option[0] > best[0]:
                    best = option
        self.active.pop()
        own = Frame(function.name, function.frame, function.where)
        result = (function.frame + best[0], [own] + best[1])
        self.memo[key] = result
        return result

    def reach(self, caller, symbol, where):
        if symbol == INDIRECT_CALL:
            raise StackError(f"call through a pointer in {caller.name} at {where}: "
                             f"its callee, and so the stack, cannot be known")
        callees = self.callees(caller, symbol)
        if callees:
            return [self.deepest(callee) for callee in callees]
        if symbol in self.allowances:
            size, note = self.allowances[symbol]
            return [(size, [Frame(symbol, size, note)])]
        raise StackError(f"{caller.name} calls {symbol} at {where}: it is not in the module and "
                         f"has no stack allowance")

    def describe(self, key):
        unit, title = key
        return self.units[unit][title].name


def plain_name(signature):
    """'int processThread(uint32_t, void*)' -> 'processThread'."""
    match = re.search(r"([A-Za-z_~][\w]*)\s*\(", signature)
    return match.group(1) if match else signature


def allowances(system_operations):
    table = {name: (size, "allowance: C library")
             for name, size in console_limits.C_LIBRARY_STACK_BYTES.items()}
    for name in system_operations:
        table[name] = (console_limits.SYSTEM_OPERATION_STACK_BYTES, "allowance: system operation")
    return table


def callgraph_file(path):
    """The .ci file of an object, or the file itself."""
    path = Path(path)
    if path.suffix == ".o":
        return path.with_suffix(".ci")
    return path


def analyse(ci_files, entry, system_operations):
    units = {str(f): parse_callgraph(Path(f).read_text(), str(f)) for f in ci_files}
    tree = CallTree(units, allowances(system_operations))
    return max((tree.deepest(f) for f in tree.find(entry)), key=lambda r: r[0])


def report(entry, depth, path, limit):
    own = sum(f.size for f in path if not f.note.startswith("allowance"))
    lines = [f"console stack: {entry} needs at most {depth} bytes "
             f"({own} in module frames, {depth - own} in allowances); "
             f"limit {limit} = {console_limits.WORKER_STACK_BYTES} stack - "
             f"{console_limits.STACK_MARGIN_BYTES} margin",
             "deepest path:", "   bytes   total  function"]
    total = 0
    for frame in path:
        total += frame.size
        lines.append(f"  {frame.size:6d}  {total:6d}  {frame.name}  [{short_where(frame.note)}]")
    return "\n".join(lines)


def short_where(where):
    return re.sub(r"^.*?/(src|include)/", r"\1/", where)


def main():
    parser = argparse.ArgumentParser(description=__doc__, fromfile_prefix_chars="@")
    parser.add_argument("--entry", required=True)
    parser.add_argument("--system-operations", required=True, help="the system operations header")
    parser.add_argument("inputs", nargs="+", help="objects (their .ci beside them) or .ci files")
    args = parser.parse_args()

    limit = console_limits.WORKER_STACK_BYTES - console_limits.STACK_MARGIN_BYTES
    ci_files = [callgraph_file(p) for p in args.inputs]
    missing = [str(f) for f in ci_files if not f.exists()]
    if missing:
        print(f"console stack: FAILED, no call graph (-fcallgraph-info=su) for {', '.join(missing)}")
        return 1
    try:
        depth, path = analyse(ci_files, args.entry,
                              console_limits.read_system_operations(args.system_operations))
    except StackError as error:
        print(f"console stack: FAILED, {error}")
        return 1
    print(report(args.entry, depth, path, limit))
    if depth > limit:
        print(f"console stack: FAILED, {depth} bytes is over the limit of {limit}")
        return 1
    print(f"console stack: ok, {limit - depth} bytes to spare below the limit")
    return 0


if __name__ == "__main__":
    sys.exit(main())
