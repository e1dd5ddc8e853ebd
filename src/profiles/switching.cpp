#include "profiles/switching.h"

#include <stdio.h>
#include <string.h>

#include "platform/system_operations.h"
#include "profiles/paths.h"
#include "profiles/profile_table.h"

namespace {

// Stored-profile names all begin with "SAVEDATA" in some letter case, so names are told apart
// from the ninth character on; that also makes savedata_3 take SAVEDATA_3, as FAT would.
constexpr size_t PREFIX_LENGTH = sizeof ACTIVE_FOLDER - 1;
// "_" and any number "%d" can write (the names go up to SAVEDATA_49): an optimising compiler that
// cannot bound the number refuses a buffer it could overflow.
constexpr int CANDIDATE_SIZE = sizeof ACTIVE_FOLDER + 1 + 11;
// What the stick answers when the new name is already there.
constexpr int IO_ERROR_EXISTS = static_cast<int>(0x80010011);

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

// Moves the active folder to the first free SAVEDATA_n, whose path is left in `storedPath`. The
// table does not know every name on the stick (a file, or a folder past the listed nineteen), so
// when the stick answers that the name exists, the next free number is tried. True when the
// folder moved.
bool moveActiveFolderAside(int32_t firstFree, const char* activePath, char* storedPath) {
    for (int32_t n = firstFree; n != NO_FREE_NAME; n = findFreeNumber(n + 1)) {
        snprintf(storedPath, PATH_BUFFER_SIZE, ROOT_DIR "%s_%d", ACTIVE_FOLDER,
                 static_cast<int>(n));
        const int result = sceIoRename(activePath, storedPath);
        if (result >= 0) {
            return true;
        }
        if (result != IO_ERROR_EXISTS) {
            return false;  // no active folder, or a failing stick: another name would not help
        }
    }
    return false;
}

// True when the folder can be listed; the listing is closed at once.
bool folderExists(const char* path) {
    const int listing = sceIoDopen(path);
    if (listing < 0) {
        return false;
    }
    sceIoDclose(listing);
    return true;
}

// True when the active save data holds a firmware folder that `folder` lacks: after the switch
// the firmware would not start again, and with it neither would this module, so the player could
// not even switch back. A folder the stick will not list counts as missing.
bool wouldLeaveFirmwareBehind(const char* folder) {
    char path[PATH_BUFFER_SIZE];
    for (const char* firmware : FIRMWARE_FOLDERS) {
        snprintf(path, sizeof path, ROOT_DIR "%s/%s", ACTIVE_FOLDER, firmware);
        if (!folderExists(path)) {
            continue;
        }
        snprintf(path, sizeof path, ROOT_DIR "%s/%s", folder, firmware);
        if (!folderExists(path)) {
            return true;
        }
    }
    return false;
}

// True while USB mass storage is on. A driver that does not answer (its library not loaded, as
// in most games) means no USB, as the console itself has it.
bool usbStorageActive() {
    if (sceUsbGetState == nullptr) {
        return false;
    }
    const int state = sceUsbGetState();
    return state >= 0 && (state & USB_STATE_ACTIVATED) != 0;
}

// The two renames of a switch to `folder`, the active folder going to SAVEDATA_<firstFree> or the
// next free name, and the first taken back when the second fails.
void renameFolders(const char* folder, int32_t firstFree) {
    char activePath[PATH_BUFFER_SIZE];
    char storedPath[PATH_BUFFER_SIZE];
    char chosenPath[PATH_BUFFER_SIZE];
    snprintf(activePath, sizeof activePath, ROOT_DIR "%s", ACTIVE_FOLDER);
    const bool movedAside = moveActiveFolderAside(firstFree, activePath, storedPath);

    // The chosen folder is renamed whatever became of the active one: after an earlier switch
    // that stopped half-way there is no active folder, and this is what gives the stick one
    // again. The stick refuses to rename onto an existing folder, so nothing can be merged.
    snprintf(chosenPath, sizeof chosenPath, ROOT_DIR "%s", folder);
    if (sceIoRename(chosenPath, activePath) >= 0 || !movedAside) {
        return;
    }
    // Half a switch would leave no active save data: the game would find none and the player
    // would think it lost. Put the active folder back. Should that fail too, every folder still
    // exists under some name and the next scan lists it; a further rename could only guess.
    sceIoRename(storedPath, activePath);
}

}  // namespace

int32_t findFreeNumber(int32_t first) {
    char candidate[CANDIDATE_SIZE];
    for (int32_t n = first < 0 ? 0 : first; n < FREE_NAME_COUNT; ++n) {
        snprintf(candidate, sizeof candidate, "%s_%d", ACTIVE_FOLDER, static_cast<int>(n));
        if (!isNameTaken(candidate)) {
            return n;
        }
    }
    return NO_FREE_NAME;
}

void switchToProfile(uint32_t index) {
    if (index >= static_cast<uint32_t>(MAX_PROFILES) || !profileTable[index].present) {
        return;
    }
    const Profile& chosen = profileTable[index];
    if (strlen(chosen.folder) <= PREFIX_LENGTH) {
        return;  // entry 0: already the active folder
    }
    const int32_t firstFree = findFreeNumber(0);
    if (firstFree == NO_FREE_NAME || wouldLeaveFirmwareBehind(chosen.folder)) {
        return;
    }

    // The stick must be the console's alone while it changes: not a PC's over USB, and not taken
    // away by a sleep between the renames, after which it is mounted afresh and the second
    // rename and the undo could both fail.
    const bool locked = sceKernelPowerLock != nullptr && sceKernelPowerUnlock != nullptr &&
                        sceKernelPowerLock(0) >= 0;
    if (!usbStorageActive()) {
        renameFolders(chosen.folder, firstFree);
    }
    if (locked) {
        sceKernelPowerUnlock(0);
    }
}
