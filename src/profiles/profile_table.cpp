/*
 * Storage for the profile table; clearing only marks each entry absent.
 */
#include "profiles/profile_table.h"

Profile profileTable[MAX_PROFILES];

void clearProfileTable() {
    for (Profile& profile : profileTable) {
        profile.present = 0;
    }
}
