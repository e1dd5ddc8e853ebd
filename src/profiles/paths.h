// Where the module finds save data on the Memory Stick.
#pragma once

// Folder holding the active save data and every stored profile.
#define ROOT_DIR "ms0:/PSP/"
// The active save-data folder under ROOT_DIR.
#define ACTIVE_FOLDER "SAVEDATA"
// The settings folder inside every save-data folder.
#define SETTINGS_DIR "XELQ20110315"

// Size of every path buffer the module formats into.
constexpr int PATH_BUFFER_SIZE = 256;
