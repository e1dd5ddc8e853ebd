"""Tests of the stack check: the deepest path and its sum, the resolution of calls between
objects, and every case whose depth cannot be known.

Most cases use small call graphs written in GCC's format. With QUERN_CONSOLE_CXX set to the
console compiler, the same cases are also compiled from source, so a change in the compiler's
output shows here and not as a wrong figure.
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

import check_stack
import console_limits
from check_stack import StackError

HERE = Path(__file__).resolve().parent
SYSTEM_OPERATIONS = {"sceIoOpen", "sceKernelDelayThread"}
SNPRINTF = console_limits.C_LIBRARY_STACK_BYTES["snprintf"]
SYSCALL = console_limits.SYSTEM_OPERATION_STACK_BYTES


def callgraph(unit, functions):
    """A .ci file as GCC writes it. functions: {symbol: (frame, kind, [callees])}; a callee
    that the file does not define becomes an external node."""
    lines = [f'graph: {{ title: "{unit}"']
    for symbol, (frame, kind, callees) in functions.items():
        lines.append(f'node: {{ title: "{symbol}" label: "int {symbol}(int)\\n{unit}:1:5\\n'
                     f'{frame} bytes ({kind})" }}')
        for callee in callees:
            if callee not in functions:
                lines.append(f'node: {{ title: "{callee}" label: "{callee}\\n<built-in>" shape : ellipse }}')
            lines.append(f'edge: {{ sourcename: "{symbol}" targetname: "{callee}" label: "{unit}:2:3" }}')
    lines.append("}")
    return "\n".join(lines) + "\n"


class Fixture(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())

    def tearDown(self):
        for path in self.folder.iterdir():
            path.unlink()
        self.folder.rmdir()

    def analyse(self, units, entry="entry"):
        files = []
        for unit, functions in units.items():
            path = self.folder / f"{unit}.ci"
            path.write_text(callgraph(unit, functions))
            files.append(path)
        return check_stack.analyse(files, entry, SYSTEM_OPERATIONS)


class DeepestPath(Fixture):
    def test_sums_the_frames_of_the_deepest_path_across_objects(self):
        depth, path = self.analyse({
            "worker": {"entry": (32, "static", ["shallow", "deep"])},
            "shallow": {"shallow": (400, "static", [])},
            "deep": {"deep": (100, "static", ["deeper"]),
                     "deeper": (200, "static", ["snprintf"])},
        })
        self.assertEqual(depth, 32 + 100 + 200 + SNPRINTF)
        self.assertEqual([f.name for f in path],
                         ["int entry(int)", "int deep(int)", "int deeper(int)", "snprintf"])

    def test_calls_out_of_the_module_take_their_allowance(self):
        cases = [("snprintf", SNPRINTF), ("strlen", console_limits.C_LIBRARY_STACK_BYTES["strlen"]),
                 ("sceIoOpen", SYSCALL)]
        for callee, allowance in cases:
            with self.subTest(callee=callee):
                depth, path = self.analyse({"worker": {"entry": (16, "static", [callee])}})
                self.assertEqual(depth, 16 + allowance)
                self.assertTrue(path[-1].note.startswith("allowance"))

    def test_a_local_function_resolves_to_its_own_object(self):
        # Two objects each define their own local `helper`: other's call must not reach the
        # deep one of worker.
        depth, path = self.analyse({
            "worker": {"entry": (10, "static", ["helper", "other"]), "helper": (3000, "static", [])},
            "other": {"other": (5, "static", ["helper"]), "helper": (20, "static", [])},
        })
        self.assertEqual(depth, 10 + 3000)
        self.assertEqual([f.name for f in path], ["int entry(int)", "int helper(int)"])

    def test_an_inline_function_emitted_in_several_objects_counts_its_deepest_copy(self):
        depth, _ = self.analyse({
            "worker": {"entry": (10, "static", ["other", "inlined"])},
            "a": {"inlined": (40, "static", [])},
            "b": {"inlined": (48, "static", []), "other": (4, "static", [])},
        })
        self.assertEqual(depth, 10 + 48)

    def test_a_bounded_dynamic_frame_counts_its_bound(self):
        depth, _ = self.analyse({"worker": {"entry": (96, "dynamic,bounded", [])}})
        self.assertEqual(depth, 96)


class UnknownDepth(Fixture):
    def assertRefused(self, units, *words):
        with self.assertRaises(StackError) as caught:
            self.analyse(units)
        for word in words:
            self.assertIn(word, str(caught.exception))

    def test_recursion_is_refused_and_named(self):
        self.assertRefused({"worker": {"entry": (8, "static", ["entry"])}}, "recursion", "entry")
        self.assertRefused({
            "worker": {"entry": (8, "static", ["ping"])},
            "games": {"ping": (8, "static", ["pong"]), "pong": (8, "static", ["ping"])},
        }, "recursion", "int ping(int) -> int pong(int) -> int ping(int)")

    def test_a_call_through_a_pointer_is_refused(self):
        self.assertRefused({"worker": {"entry": (8, "static", [check_stack.INDIRECT_CALL])}},
                           "call through a pointer", "int entry(int)")

    def test_a_function_outside_the_module_without_allowance_is_refused(self):
        self.assertRefused({"worker": {"entry": (8, "static", ["__udivdi3"])}},
                           "__udivdi3", "no stack allowance")

    def test_a_frame_of_dynamic_size_is_refused(self):
        self.assertRefused({"worker": {"entry": (8, "static", ["vla"]), "vla": (16, "dynamic", [])}},
                           "dynamic size", "int vla(int)")

    def test_a_missing_entry_is_refused(self):
        self.assertRefused({"worker": {"main": (8, "static", [])}}, "entry entry is not defined")


class Command(Fixture):
    def run_check(self, frame):
        ci = self.folder / "worker.ci"
        ci.write_text(callgraph("worker", {"entry": (frame, "static", [])}))
        return subprocess.run([sys.executable, str(HERE / "check_stack.py"), "--entry", "entry",
                               "--system-operations", str(HERE.parent / "src/platform/system_operations.h"),
                               str(ci)], capture_output=True, text=True)

    def test_fails_past_the_stack_less_its_margin(self):
        limit = console_limits.WORKER_STACK_BYTES - console_limits.STACK_MARGIN_BYTES
        inside, outside = self.run_check(limit), self.run_check(limit + 1)
        self.assertEqual(inside.returncode, 0, inside.stdout)
        self.assertIn("deepest path", inside.stdout)
        self.assertEqual(outside.returncode, 1, outside.stdout)
        self.assertIn("over the limit", outside.stdout)

    def test_reads_every_system_operation_of_the_header(self):
        names = console_limits.read_system_operations(HERE.parent / "src/platform/system_operations.h")
        self.assertTrue({"sceKernelCreateThread", "sceIoOpen", "sceIoLseek", "sceKernelLibcClock",
                         "sceIoRename", "sceUsbGetState", "sceKernelPowerLock",
                         "sceKernelPowerUnlock"} <= names)
        self.assertTrue(all(name.startswith("sce") for name in names), names)


@unittest.skipUnless(os.environ.get("QUERN_CONSOLE_CXX"), "QUERN_CONSOLE_CXX names no console compiler")
class CompiledByGcc(Fixture):
    """The same cases, with the call graphs the console compiler writes."""

    def compile(self, source):
        path = self.folder / "unit.cpp"
        path.write_text(textwrap.dedent(source))
        subprocess.run([os.environ["QUERN_CONSOLE_CXX"], "-march=mips2", "-mno-abicalls", "-fno-pic",
                        "-G0", "-Os", "-fno-exceptions", "-fno-rtti", "-fcallgraph-info=su", "-c",
                        str(path), "-o", str(self.folder / "unit.o")], check=True, cwd=self.folder)
        return self.folder / "unit.ci"

    def test_a_local_buffer_and_a_library_call_are_counted(self):
        ci = self.compile("""
            #include <stdio.h>
            extern "C" int sceIoOpen(const char*, int, int);
            __attribute__((noinline)) static int openSettings(const char* folder) {
                char path[256];
                snprintf(path, sizeof path, "ms0:/PSP/%s", folder);
                return sceIoOpen(path, 1, 0777);
            }
            int entry(unsigned, void*) { return openSettings("SAVEDATA"); }
        """)
        depth, path = check_stack.analyse([ci], "entry", SYSTEM_OPERATIONS)
        self.assertEqual([f.name for f in path][:2], ["int entry(unsigned int, void*)",
                                                      "int openSettings(const char*)"])
        self.assertGreaterEqual(path[1].size, 256)
        self.assertEqual(path[-1].name, "snprintf")
        self.assertEqual(depth, sum(f.size for f in path))

    def test_recursion_and_pointers_are_refused(self):
        cases = {
            "recursion": """
                extern "C" int sceIoOpen(const char*, int, int);
                int entry(int n) { return n ? entry(n - 1) + sceIoOpen("x", 1, n) : 0; }
            """,
            "call through a pointer": "int (*volatile hook)(int); int entry(int n) { return hook(n) + 1; }",
        }
        for words, source in cases.items():
            with self.subTest(words):
                ci = self.compile(source)
                with self.assertRaises(StackError) as caught:
                    check_stack.analyse([ci], "entry", SYSTEM_OPERATIONS)
                self.assertIn(words, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
