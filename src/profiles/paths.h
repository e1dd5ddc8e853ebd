// Where the module finds save data on the Memory Stick.
#pragma once

#include "platform/storage.h"

// The save-data parent: the folder holding the active save data and every stored profile.
#define ROOT_DIR MEMORY_STICK_DEVICE "PSP/"
// The active save-data folder under ROOT_DIR.
#define ACTIVE_FOLDER "SAVEDATA"
// The settings folder inside every save-data folder.
#define SETTINGS_DIR "XELQ20110315"

// The settings file and the picture of a save-data folder: printf formats with one "%s", the
// folder's name directly under ROOT_DIR.
#define SETTINGS_FILE_PATH_FORMAT ROOT_DIR "%s/" SETTINGS_DIR "/profile.infos"
#define PICTURE_FILE_PATH_FORMAT ROOT_DIR "%s/" SETTINGS_DIR "/profile.bmp"

// Size of every path buffer the module formats into.
constexpr int PATH_BUFFER_SIZE = 256;
