/*
 * Writes onto the stick the active SAVEDATA folder and `stored` numbered folders SAVEDATA_00
 * onward, each holding a save file, a profile.infos with name, colours and position, and the
 * default pattern picture.
 */
#include "bench_stick.h"

#include <cstdio>
#include <string>

#include "bmp_file.h"

namespace testing_support {

void makeBenchmarkProfiles(const TempStick& stick, int stored) {
    // Pass -1 is the active folder, named Profile 0; pass i writes SAVEDATA_i, named Profile i+1.
    for (int i = -1; i < stored; ++i) {
        char storedName[24];
        std::snprintf(storedName, sizeof storedName, "SAVEDATA_%02d", i);
        const std::string folder = i < 0 ? "SAVEDATA" : storedName;
        const std::string base = "PSP/" + folder;
        stick.file(base + "/GAME0001/DATA.BIN", "save data of " + folder);
        stick.file(base + "/XELQ20110315/profile.infos",
                   "name=Profile " + std::to_string(i + 1) +
                       "\ncolor-box=FFE0A0\ncolor-text=202040\ngui-x=180\ngui-y=120\n");
        stick.file(base + "/XELQ20110315/profile.bmp", bmpFile({}));
    }
}

}  // namespace testing_support
