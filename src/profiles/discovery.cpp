#include "profiles/discovery.h"

#include "profiles/paths.h"
#include "profiles/profile_table.h"
#include "profiles/settings_file.h"

int32_t scanProfiles() {
    clearProfileTable();
    loadProfile(ACTIVE_FOLDER, 0);
    return 0;
}

bool isProfileFolderName(const char*) { return false; }
