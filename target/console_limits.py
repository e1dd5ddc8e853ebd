"""What the module may take from outside itself on the console, and what it may spend there.

Shared by the imports check and the stack check, so that a function allowed as an import always
has a stack figure, and the other way round.
"""

import re
import subprocess
from pathlib import Path

# The worker thread's stack, as module_start asks for it.
WORKER_STACK_BYTES = 8192
# Kept free below the stack's end: interrupt and exception frames, and any error in the
# allowances below.
STACK_MARGIN_BYTES = 1024

# The C library functions the module may call, each with the stack it may use on the worker's
# stack (bytes, for the deepest call it makes). The console's C library is linked into the
# module and cannot be measured here, so these are generous upper figures for a small
# embedded C library:
#  - the string and memory functions are leaves that keep a few registers and no buffer;
#  - strtol keeps its state in registers; atoi is strtol plus one frame;
#  - snprintf goes through a formatting core with its own digit buffer and a few nested
#    frames; 1024 bytes also covers a full-featured printf core.
C_LIBRARY_STACK_BYTES = {
    "memcmp": 64,
    "memcpy": 64,
    "memmove": 64,
    "memset": 64,
    "strcmp": 64,
    "strcpy": 64,
    "strlen": 64,
    "strncmp": 64,
    "strncpy": 64,
    "strtol": 128,
    "atoi": 192,
    "snprintf": 1024,
}

# The system operations run in the system's own libraries. The module is a kernel-mode module,
# so those calls are direct and their frames land on the worker's stack too. Their depth is
# the system's and cannot be measured here; this is the reserve kept for each such call.
SYSTEM_OPERATION_STACK_BYTES = 512

# Imports that mean the module allocates, throws or unwinds, each with the reason it is refused.
FORBIDDEN_IMPORTS = [
    (re.compile(r"^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|memalign|valloc)$"),
     "uses the heap"),
    (re.compile(r"^_Zn[wa]"), "allocates (operator new)"),
    (re.compile(r"^_Zd[la]"), "frees (operator delete)"),
    (re.compile(r"^__cxa_"), "needs the C++ runtime (exceptions, guards or pure virtuals)"),
    (re.compile(r"^_Unwind_"), "needs stack unwinding"),
    (re.compile(r"^__gxx_personality"), "needs stack unwinding"),
]

# A declaration, with or without the attribute that makes an optional operation weak.
_DECLARATION = re.compile(
    r"^\s*(?:__attribute__\(\(weak\)\)\s+)?[A-Za-z_][\w\s\*]*?\b([A-Za-z_]\w*)\s*\(")


def read_system_operations(header_path):
    """Names of the functions declared in the system operations header.

    The header declares them one a line with C linkage, so each name is also its symbol.
    """
    names = set()
    for line in Path(header_path).read_text().splitlines():
        stripped = line.strip()
        if not stripped or stripped.startswith(("//", "typedef", "static_assert", "#")):
            continue
        match = _DECLARATION.match(line)
        if match:
            names.add(match.group(1))
    if not names:
        raise ValueError(f"no system operations declared in {header_path}")
    return names


def forbidden_reason(symbol):
    for pattern, reason in FORBIDDEN_IMPORTS:
        if pattern.search(symbol):
            return reason
    return None


def demangle(nm, names):
    """{symbol: readable name}, through the c++filt beside `nm`."""
    if not names:
        return {}
    cxxfilt = nm[:-2] + "c++filt" if nm.endswith("nm") else "c++filt"
    output = subprocess.run([cxxfilt], input="\n".join(names), check=True,
                            capture_output=True, text=True).stdout
    return dict(zip(names, output.splitlines()))
