// The companion on a full stick: `quern list` reads each save's PARAM.SFO and the sizes of its
// files, never a game's data, over 20 profiles of 100 saves each.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "companion/companion_commands.h"
#include "param_sfo_file.h"
#include "temp_stick.h"

namespace {

constexpr int PROFILES = 20;
constexpr int SAVES = 100;
// A save's data: the game's files, which the listing only measures.
const std::string DATA(64 * 1024, 'd');

// Made once, on the first use.
const testing_support::TempStick& fullStick() {
    static const testing_support::TempStick stick;
    static bool made = false;
    if (made) {
        return stick;
    }
    made = true;
    for (int p = 0; p < PROFILES; ++p) {
        const std::string profile = p == 0 ? "SAVEDATA" : "SAVEDATA_" + std::to_string(p);
        stick.file("PSP/" + profile + "/XELQ20110315/profile.infos",
                   "name=Player " + std::to_string(p) + "\n");
        for (int s = 0; s < SAVES; ++s) {
            char folder[32];
            std::snprintf(folder, sizeof folder, "ULUS%05dDATA%02d", 10000 + s / 4, s % 4);
            const std::string path = "PSP/" + profile + "/" + folder;
            const auto sfo = testing_support::saveParamSfo(folder, "Game " + std::to_string(s / 4),
                                                           "Slot " + std::to_string(s % 4), "");
            stick.file(path + "/PARAM.SFO", std::string(sfo.begin(), sfo.end()));
            stick.file(path + "/ICON0.PNG", std::string(2000, 'i'));
            stick.file(path + "/DATA.BIN", DATA);
        }
    }
    return stick;
}

void listFullStick(benchmark::State& state) {
    const auto& stick = fullStick();
    for (auto _ : state) {
        std::ostringstream out;
        std::ostringstream err;
        if (quern::listCommand({stick.root()}, out, err) != 0) {
            state.SkipWithError(err.str().c_str());
        }
        benchmark::DoNotOptimize(out.str().size());
    }
    state.counters["saves"] = PROFILES * SAVES;
}
BENCHMARK(listFullStick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
