// Where the console's Memory Stick appears to the system operations, and what on it belongs to
// the console's own software rather than to a player.
#pragma once

#define MEMORY_STICK_DEVICE "ms0:/"

// Folders that a custom firmware keeps inside the active save data and reads from there at every
// start: with the folder gone, the firmware (and every plug-in it loads) no longer starts. A
// switch never leaves the active save data without one it holds now. ARK-4 keeps ARK.BIN,
// FLASH0.ARK and its settings in ARK_01234.
constexpr char FIRMWARE_FOLDERS[][10] = {"ARK_01234"};
