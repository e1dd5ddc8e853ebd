// Every operation the module takes from the host system software, under the system's own names
// and with C linkage. The module calls these; the console's libraries, or the simulated console
// on a PC, supply them at link time. Nothing below this header is included by the module.
//
// This folder is the whole port: beside these operations, the console's fixed facts (buttons.h,
// screen.h, storage.h, module_format.h) and its import list (imports.S). Porting the module
// means filling this folder.
#pragma once

#include <stdint.h>

extern "C" {

// ---- ThreadManForUser: the worker thread and its sleeps -------------------------------------

// Entry of a thread: it receives a copy of the arguments given to sceKernelStartThread.
typedef int (*ThreadEntry)(uint32_t argSize, void* argp);

// Creates a thread; returns its id (>= 0) or a negative error. `option` may be null.
int sceKernelCreateThread(const char* name, ThreadEntry entry, int initialPriority, int stackSize,
                          uint32_t attributes, void* option);
// Starts a created thread with a copy of argSize bytes at argp.
int sceKernelStartThread(int threadId, uint32_t argSize, void* argp);
// Suspends the calling thread for at least that many microseconds.
int sceKernelDelayThread(uint32_t microseconds);

// ---- UtilsForUser: the clock ------------------------------------------------------------------

// Monotonic microseconds; the 32-bit reading wraps, so compare by unsigned subtraction.
uint32_t sceKernelLibcClock(void);

// ---- sceCtrl: the controller ----------------------------------------------------------------

// One controller sample. The module reads only `buttons`.
struct CtrlSample {
    uint32_t timeStamp;
    uint32_t buttons;  // ButtonMask of the buttons held now
    uint8_t analogX;
    uint8_t analogY;
    uint8_t reserved[6];
};

// Fills `count` samples without waiting; returns the number filled or a negative error.
int sceCtrlPeekBufferPositive(CtrlSample* sample, int count);

// ---- sceDisplay: the framebuffer being shown and the vertical blank ---------------------------

// Gives the display mode; the module passes the mode on to sceDisplayGetFrameBuf.
int sceDisplayGetMode(int* mode, int* width, int* height);
// Gives the address, row width in pixels and pixel format of the framebuffer being shown.
int sceDisplayGetFrameBuf(void** address, int* bufferWidth, int* pixelFormat, int sync);
// Returns at the start of the next vertical blank.
int sceDisplayWaitVblankStart(void);

// ---- IoFileMgrForUser: files, folder listings and renames -------------------------------------

constexpr int IO_O_RDONLY = 0x0001;
constexpr int IO_SEEK_SET = 0;

// Mode bits of a listing entry.
constexpr uint32_t IO_MODE_TYPE_MASK = 0xF000;
constexpr uint32_t IO_MODE_DIR = 0x1000;

struct IoDateTime {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t microsecond;
};

// The 88-byte status block of a file or folder; its first word is the mode.
struct IoStat {
    uint32_t mode;
    uint32_t attributes;
    int64_t size;
    IoDateTime created;
    IoDateTime accessed;
    IoDateTime modified;
    uint32_t reserved[6];
};
static_assert(sizeof(IoStat) == 88, "the system fills exactly 88 bytes of status");

// One entry of a folder listing, filled by sceIoDread. The caller sets `privateData` to null
// before the first read.
struct IoDirEntry {
    IoStat stat;
    char name[256];
    void* privateData;
};

// Opens a file; returns a descriptor (>= 0) or a negative error.
int sceIoOpen(const char* path, int flags, int mode);
// Reads up to `size` bytes; returns the number read, 0 at the end of the file, negative on error.
int sceIoRead(int fd, void* buffer, uint32_t size);
// Moves the file position; `whence` 0 counts from the start. Returns the new position.
int64_t sceIoLseek(int fd, int64_t offset, int whence);
// Releases a file descriptor.
int sceIoClose(int fd);
// Opens a folder listing; returns a descriptor (>= 0) or a negative error.
int sceIoDopen(const char* path);
// Fills the next listing entry; returns > 0 for an entry, 0 when the listing is exhausted,
// negative on error.
int sceIoDread(int fd, IoDirEntry* entry);
// Ends a folder listing.
int sceIoDclose(int fd);
// Renames a file or folder; negative on error.
int sceIoRename(const char* oldPath, const char* newPath);

// ---- sceUsb and sceSuspendForUser: the stick the console's alone around a switch --------------
// Beyond the five libraries above, and optional: weak, so that a host that does not supply them
// links all the same and the module takes their absence as the console's own answers (no USB
// driver loaded, no lock to hold).

// The state bit of the USB driver while USB mass storage is on: a PC may have the Memory Stick's
// file system mounted, and does not expect anyone else to change it.
constexpr int USB_STATE_ACTIVATED = 0x200;

// The USB driver's state; negative when its library is not loaded (as in most games).
__attribute__((weak)) int sceUsbGetState(void);
// Holds off the console's sleep (and so the stick's being mounted afresh) until the matching
// unlock; `type` 0. 0 on success.
__attribute__((weak)) int sceKernelPowerLock(int type);
__attribute__((weak)) int sceKernelPowerUnlock(int type);

}  // extern "C"
