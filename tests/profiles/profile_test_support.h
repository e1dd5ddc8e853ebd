// Helpers shared by the profile tests: readable profiles and a reset of the module's table.
#pragma once

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>

#include "profiles/profile_table.h"
#include "runtime/module.h"

namespace profile_tests {

// A fresh load of the module: nothing in the table, stale fields zero.
inline void resetProfileTable() {
    resetModuleState();
}

// The entry a folder without settings file gets.
inline Profile defaultProfile(const char* folder) {
    Profile p{};
    p.present = 1;
    p.borderColor = 0xFF000000;
    p.boxColor = 0xFFFFFFFF;
    p.textColor = 0xFF000000;
    p.guiX = 353;
    p.guiY = 215;
    p.showButtons = 0x8000;
    p.switchOnPress = 0;
    p.pictureBorder = 1;
    std::strcpy(p.name, "?");
    std::strcpy(p.folder, folder);
    return p;
}

// Every field that a reader of the table can see, the texts up to their NUL.
inline std::string describe(const Profile& p) {
    std::ostringstream out;
    out << std::hex << "present=" << int(p.present) << " border=0x" << p.borderColor << " box=0x"
        << p.boxColor << " text=0x" << p.textColor << std::dec << " gui=(" << p.guiX << ","
        << p.guiY << ") show=0x" << std::hex << p.showButtons << std::dec
        << " onPress=" << int(p.switchOnPress) << " frame=" << int(p.pictureBorder) << " name=\""
        << std::string(p.name, strnlen(p.name, sizeof p.name)) << "\" folder=\""
        << std::string(p.folder, strnlen(p.folder, sizeof p.folder)) << "\"";
    return out.str();
}

}  // namespace profile_tests
