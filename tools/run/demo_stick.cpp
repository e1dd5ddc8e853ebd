/*
 * Builds the demo stick. Each profile's picture is painted from a shading function, and
 * demoProfiles() pairs it with that profile's settings text. writeDemoStick() then writes every
 * profile as files under PSP/<folder>/. RunStick either uses a person's stick path as given or
 * writes the demo into a temporary folder of its own.
 */
#include "run/demo_stick.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "common/paint.h"
#include "module_types.h"
#include "platform/storage.h"

namespace fs = std::filesystem;

namespace quern {

namespace {

// The pictures' side in pixels; every coordinate in the shading functions below is in these
// pixels.
constexpr int SIZE = PICTURE_SIZE;

template <typename Shade>
Image paint(Shade shade) {
    Image image(SIZE, SIZE);
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            // Shades each pixel at its centre, so pixel (0, 0) is sampled at (0.5, 0.5).
            image.at(x, y) = pack(shade(x + 0.5, y + 0.5));
        }
    }
    return image;
}

// A sun rising behind two hills.
Image sunrise() {
    // Each test overrides the ones before, so the nearer hill (its edge between y 27 and 35)
    // covers the farther one, and both cover the lower part of the sun, a disc of radius 8 at (25,
    // 19).
    return paint([](double x, double y) {
        Rgb color = mix(Rgb{255, 226, 170}, Rgb{250, 150, 110}, y / 30);
        if (std::hypot(x - 25, y - 19) < 8) {
            color = Rgb{255, 246, 200};
        }
        if (y > 27 + 5 * std::sin(x * 0.16)) {
            color = Rgb{122, 84, 60};
        }
        if (y > 31 + 4 * std::sin(x * 0.11 + 2)) {
            color = Rgb{84, 56, 44};
        }
        return color;
    });
}

// A leaf across the picture, with its middle vein.
Image leaf() {
    return paint([](double x, double y) {
        Rgb color{226, 242, 208};
        // u runs along the leaf from top left to bottom right and v across it: the picture turned
        // 45 degrees about (20, 20).
        const double u = ((x - 20) + (y - 20)) / std::sqrt(2.0);
        const double v = ((x - 20) - (y - 20)) / std::sqrt(2.0);
        // At most 1 inside an ellipse with half-axes 17 along u and 9 along v; (32, 32) gives u ≈
        // 17.0, v = 0, inside ≈ 0.997, the leaf's tip.
        const double inside = (u * u) / (17.0 * 17.0) + (v * v) / (9.0 * 9.0);
        if (inside <= 1) {
            color = mix(Rgb{70, 150, 70}, Rgb{34, 96, 46}, (u + 17) / 34);
            if (std::abs(v) < 0.8) {
                color = Rgb{190, 226, 150};
            }
        }
        return color;
    });
}

// A flame: a teardrop glowing from yellow at its heart to red at its edge.
Image flame() {
    return paint([](double x, double y) {
        Rgb color{46, 22, 30};
        // In units of the flame's radius, 11 pixels, about the centre of its round base at (20,
        // 27).
        const double dx = (x - 20) / 11;
        const double dy = (y - 27) / 11;
        double r = std::hypot(dx, dy);
        // Above the centre the shape reaches 1.6 radii high and narrows: at dy = -0.5 it is about
        // 6.5 pixels wide on each side, against 9.5 at dy = 0.5.
        if (dy < 0) {
            r = std::hypot(dx / (1 + dy * 0.75), dy / 1.6);  // the tip narrows upwards
        }
        if (r <= 1) {
            color = r < 0.45 ? mix(Rgb{255, 244, 160}, Rgb{255, 190, 60}, r / 0.45)
                             : mix(Rgb{255, 190, 60}, Rgb{214, 50, 34}, (r - 0.45) / 0.55);
        }
        return color;
    });
}

// Waves rolling under a pale sky.
Image waves() {
    return paint([](double x, double y) {
        Rgb color = mix(Rgb{214, 236, 250}, Rgb{170, 210, 240}, y / 14);
        for (int band = 0; band < 4; ++band) {
            const double crest = 12 + band * 7 + 2.5 * std::sin(x * 0.3 + band * 1.3);
            if (y >= crest) {
                color = mix(Rgb{60, 140, 200}, Rgb{18, 60, 105}, band / 3.0);
                if (y < crest + 1.2) {
                    color = Rgb{240, 250, 255};
                }
            }
        }
        return color;
    });
}

// Binary, so each "\n" is written as one byte on every platform; a failed write throws.
void writeText(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
        throw std::runtime_error(path.string() + ": cannot be written");
    }
}

}  // namespace

std::vector<DemoProfile> demoProfiles() {
    return {
        {"SAVEDATA", "Wren",
         "name=Wren\n"
         "color-border=5B3A29\n"
         "color-box=FFF4E0\n"
         "color-text=5B3A29\n",
         sunrise()},
        // Opens with Triangle, switches on a second press, and sits at the top of the screen:
        // once it is the active profile, the overlay's controls and place change with it.
        {"SAVEDATA_1", "Moss",
         "name=Moss\n"
         "color-border=1F4D2B\n"
         "color-box=DDF2D0\n"
         "color-text=1F4D2B\n"
         "ctrl-show=E\n"
         "ctrl-switch=true\n"
         "gui-x=177\n"
         "gui-y=10\n",
         leaf()},
        {"SAVEDATA_2", "Ember",
         "name=Ember\n"
         "color-border=7A1F0F\n"
         "color-box=FFE2C4\n"
         "color-text=7A1F0F\n",
         flame()},
        {"SAVEDATA_3", "Tide",
         "name=Tide\n"
         "color-border=123C69\n"
         "color-box=D6ECFA\n"
         "color-text=123C69\n"
         "img-border=false\n"
         "gui-x=16\n"
         "gui-y=206\n",
         waves()},
    };
}

// A write that fails throws, so the profiles written before it stay on the stick.
void writeDemoStick(const fs::path& root) {
    for (const DemoProfile& profile : demoProfiles()) {
        const fs::path folder = root / "PSP" / profile.folder;
        writeText(folder / "QRNS00001" / "DATA.BIN", "save data of " + profile.name + "\n");
        // A custom firmware's own folder in every profile, as on a console running ARK-4: the
        // module switches only to a profile that holds one, since the active save data has one.
        writeText(folder / FIRMWARE_FOLDERS[0] / "SETTINGS.TXT",
                  "stands in for the custom firmware's own files\n");
        writeText(folder / "XELQ20110315" / "profile.infos", profile.settings);
        writeBmp24(folder / "XELQ20110315" / "profile.bmp", profile.picture);
    }
}

const std::string_view DEMO_SCRIPT =
    R"(# The demo's button script. The module sleeps 12 s, shows the active profile as a splash
# until 14.5 s, lists the stored profiles and then waits for the active profile's show buttons.

# Wren is active: Square opens the overlay, letting go of it switches.
15s     hold square
15.6s   tap r             # Moss
16.2s   tap r             # Ember
16.8s   tap l             # back to Moss
17.5s   release square    # switch to Moss

# Moss opens with Triangle, at the top of the screen, and switches on a second press.
19s     tap triangle
19.6s   tap r             # Wren, now stored as SAVEDATA_0
20.2s   tap r             # Ember
20.8s   tap r             # Tide
21.5s   tap triangle      # switch to Tide

# Tide has Square again and its overlay at the bottom left. Letting go with the active
# profile selected renames nothing.
23s     hold square
23.8s   release square

25s     stop              # module_stop: the worker ends at its next look at the flag
26s     end
)";

// root_ is set only once the demo stick is fully written.
RunStick::RunStick(const std::optional<fs::path>& personal) {
    if (personal) {
        root_ = *personal;
        return;
    }
    demo_.emplace("quern-demo-stick-");
    writeDemoStick(demo_->path());
    root_ = demo_->path();
}

}  // namespace quern
