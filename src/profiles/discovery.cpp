#include "profiles/discovery.h"

#include <string.h>

#include "platform/system_operations.h"
#include "profiles/paths.h"
#include "profiles/profile_table.h"
#include "profiles/settings_file.h"

namespace {

// "SAVEDATA" itself is the active folder; only longer names are stored profiles.
constexpr size_t PREFIX_LENGTH = sizeof ACTIVE_FOLDER - 1;

char upperCase(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isFolder(const IoDirEntry& entry) {
    return (entry.stat.mode & IO_MODE_TYPE_MASK) == IO_MODE_DIR;
}

}  // namespace

int32_t scanProfiles() {
    clearProfileTable();
    loadProfile(ACTIVE_FOLDER, 0);

    const int listing = sceIoDopen(ROOT_DIR);
    if (listing < 0) {
        return 0;
    }
    IoDirEntry entry;
    entry.privateData = nullptr;
    // A name that loadProfile refuses (too long) still uses up its index, which stays free.
    // A read error ends the listing as its end does, so a failing stick cannot keep us here.
    int32_t nextIndex = 1;
    while (nextIndex < MAX_PROFILES && sceIoDread(listing, &entry) > 0) {
        if (!isFolder(entry) || !isProfileFolderName(entry.name)) {
            continue;
        }
        loadProfile(entry.name, nextIndex);
        ++nextIndex;
    }
    sceIoDclose(listing);
    return 0;
}

bool isProfileFolderName(const char* name) {
    if (name == nullptr || strlen(name) <= PREFIX_LENGTH) {
        return false;
    }
    for (size_t i = 0; i < PREFIX_LENGTH; ++i) {
        if (upperCase(name[i]) != ACTIVE_FOLDER[i]) {
            return false;
        }
    }
    return true;
}
