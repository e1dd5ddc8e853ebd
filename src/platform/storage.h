// Where the console's Memory Stick appears to the system operations: the device every path the
// module opens, lists or renames starts with.
#pragma once

#define MEMORY_STICK_DEVICE "ms0:/"
