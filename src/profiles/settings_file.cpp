#include "profiles/settings_file.h"

#include <string.h>

#include "profiles/profile_table.h"

void loadProfile(const char* folder, int32_t index) {
    if (index < 0 || index >= MAX_PROFILES || strlen(folder) > 30) {
        return;
    }
    Profile& p = profileTable[index];
    p = Profile{1, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 353, 215, 0x8000, 0, 1, "?", ""};
    strcpy(p.folder, folder);
}

Color32 parseColor(const char*, Color32 fallback) { return fallback; }
ButtonMask parseButtonLetters(const char*) { return 0; }
