#include "profiles/switching.h"

#include <stdio.h>
#include <string.h>

#include "platform/system_operations.h"
#include "profiles/paths.h"
#include "profiles/profile_table.h"

namespace {

// SAVEDATA_0 to SAVEDATA_49 are the names a switch gives the folder it makes inactive.
constexpr int32_t FREE_NAME_COUNT = 50;
constexpr int32_t NO_FREE_NAME = -1;
// Stored-profile names all begin with "SAVEDATA" in some letter case, so names are told apart
// from the ninth character on; that also makes savedata_3 take SAVEDATA_3, as FAT would.
constexpr size_t PREFIX_LENGTH = sizeof ACTIVE_FOLDER - 1;
// "_" and at most two digits.
constexpr int CANDIDATE_SIZE = sizeof ACTIVE_FOLDER + 3;

bool isNameTaken(const char* candidate) {
    const size_t length = strlen(candidate);
    for (const Profile& entry : profileTable) {
        if (entry.present && strlen(entry.folder) > PREFIX_LENGTH &&
            strlen(entry.folder) == length &&
            strcmp(entry.folder + PREFIX_LENGTH, candidate + PREFIX_LENGTH) == 0) {
            return true;
        }
    }
    return false;
}

// The smallest n whose SAVEDATA_n no listed folder bears. Only the table is consulted.
int32_t findFreeNumber() {
    char candidate[CANDIDATE_SIZE];
    for (int32_t n = 0; n < FREE_NAME_COUNT; ++n) {
        snprintf(candidate, sizeof candidate, "%s_%d", ACTIVE_FOLDER, static_cast<int>(n));
        if (!isNameTaken(candidate)) {
            return n;
        }
    }
    return NO_FREE_NAME;
}

}  // namespace

void switchToProfile(uint32_t index) {
    if (index >= static_cast<uint32_t>(MAX_PROFILES) || !profileTable[index].present) {
        return;
    }
    const Profile& chosen = profileTable[index];
    if (strlen(chosen.folder) <= PREFIX_LENGTH) {
        return;  // entry 0: already the active folder
    }
    const int32_t freeNumber = findFreeNumber();
    if (freeNumber == NO_FREE_NAME) {
        return;
    }

    // The active folder moves out of the way first. The second rename runs whatever the first
    // gave: the stick refuses to rename onto an existing folder, so nothing can be merged.
    char oldPath[PATH_BUFFER_SIZE];
    char newPath[PATH_BUFFER_SIZE];
    snprintf(oldPath, sizeof oldPath, ROOT_DIR "%s", ACTIVE_FOLDER);
    snprintf(newPath, sizeof newPath, ROOT_DIR "%s_%d", ACTIVE_FOLDER,
             static_cast<int>(freeNumber));
    sceIoRename(oldPath, newPath);

    snprintf(oldPath, sizeof oldPath, ROOT_DIR "%s", chosen.folder);
    snprintf(newPath, sizeof newPath, ROOT_DIR "%s", ACTIVE_FOLDER);
    sceIoRename(oldPath, newPath);
}
