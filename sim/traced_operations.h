// What the system operations do, for callers other than the module compiled for the PC: the
// module file's runner reaches the same operations through these, with its own kinds of entry.
#pragma once

#include <cstdint>

#include "threads.h"

namespace sim {

// sceKernelCreateThread for any thread body; traced with `entryAddress` as the entry.
int createThread(const char* name, ThreadBody body, uint64_t entryAddress, int priority,
                 int stackSize, uint32_t attributes, const void* option, ThreadEnding ending);

}  // namespace sim
