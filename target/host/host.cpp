// A tiny stand-in game for trying the module in an emulator: it shows a recognisable picture
// for 16 seconds, asks the emulator for a screenshot and exits. A console refuses the
// screenshot request harmlessly.
#include <stdint.h>

#include "platform/module_format.h"
#include "platform/system_operations.h"

extern "C" {
// Operations only the host uses.
int sceDisplaySetMode(int mode, int width, int height);
int sceDisplaySetFrameBuf(void* address, int bufferWidth, int pixelFormat, int sync);
int sceIoDevctl(const char* device, uint32_t command, void* input, int inputSize, void* output,
                int outputSize);
void sceKernelExitGame(void);
}

namespace {

constexpr uintptr_t FRAMEBUFFER_ADDRESS = 0x04000000;
constexpr uintptr_t UNCACHED = 0x40000000;  // writes reach video memory at once
constexpr int WIDTH = 480;
constexpr int HEIGHT = 272;
constexpr int STRIDE = 512;
constexpr int PIXEL_FORMAT_8888 = 3;
constexpr int SET_BUFFER_NEXT_FRAME = 1;
constexpr uint32_t SHOW_US = 16000000;
constexpr uint32_t EMULATOR_SCREENSHOT = 0x20;

// Bands of colour with a checker of light squares: easy to tell apart from the overlay.
uint32_t backgroundPixel(int x, int y) {
    const uint32_t red = static_cast<uint32_t>(x) * 255 / WIDTH;
    const uint32_t blue = static_cast<uint32_t>(y) * 255 / HEIGHT;
    const bool light = ((x / 32) + (y / 32)) % 2 == 0;
    const uint32_t green = light ? 160 : 60;
    return 0xFF000000 | blue << 16 | green << 8 | red;
}

int showThread(uint32_t, void*) {
    sceDisplaySetMode(0, WIDTH, HEIGHT);
    auto* pixels = reinterpret_cast<uint32_t*>(FRAMEBUFFER_ADDRESS | UNCACHED);
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < STRIDE; ++x) {
            pixels[y * STRIDE + x] = x < WIDTH ? backgroundPixel(x, y) : 0;
        }
    }
    sceDisplaySetFrameBuf(reinterpret_cast<void*>(FRAMEBUFFER_ADDRESS), STRIDE, PIXEL_FORMAT_8888,
                          SET_BUFFER_NEXT_FRAME);
    const uint32_t start = sceKernelLibcClock();
    while (sceKernelLibcClock() - start < SHOW_US) {
        sceDisplayWaitVblankStart();
    }
    sceIoDevctl("emulator:", EMULATOR_SCREENSHOT, nullptr, 0, nullptr, 0);
    sceKernelExitGame();
    return 0;
}

}  // namespace

extern "C" {

int module_start(uint32_t argSize, void* argp) {
    const int thread = sceKernelCreateThread("hostThread", showThread, 32, 16384, 0, nullptr);
    if (thread >= 0) {
        sceKernelStartThread(thread, argSize, argp);
    }
    return 0;
}

int module_stop(uint32_t, void*) {
    return 0;
}

extern const ModuleInfo module_info;

struct HostExportTable {
    uint32_t identifiers[3];
    ModuleEntryFunction start;
    ModuleEntryFunction stop;
    const ModuleInfo* info;
};

__attribute__((section(".rodata.sceResident"), used)) const HostExportTable hostExportTable = {
    {NID_MODULE_START, NID_MODULE_STOP, NID_MODULE_INFO}, module_start, module_stop, &module_info};

__attribute__((section(".lib.ent"), used)) const ModuleExportEntry hostExports[1] = {
    {nullptr, 0, EXPORT_ATTR_SYSTEM_LIBRARY, 4, 1, 2, &hostExportTable},
};

extern const char _gp[], __lib_stub_top[], __lib_stub_bottom[];

__attribute__((section(".rodata.sceModuleInfo"), used)) const ModuleInfo module_info = {
    0,
    {1, 1},
    "QuernHost",
    _gp,
    &hostExports[0],
    &hostExports[1],
    __lib_stub_top,
    __lib_stub_bottom,
};

}  // extern "C"
