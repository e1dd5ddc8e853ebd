// A thin read-only file stream over the system operations, shaped like the C library's (open,
// get one byte, read a block, seek from the start, close). Each step is exactly one system call:
// the C library's own streams split or merge reads, which the picture reader cannot afford.
// There is one static handle, so one file can be open at a time; nothing is allocated.
#pragma once

#include <stdint.h>

// What fileGetByte gives at the end of the file or on a read error.
constexpr int FILE_STREAM_EOF = -1;

struct FileStream {
    int fd;        // the system's descriptor while open
    uint8_t open;  // 1 while the handle is in use
};

// Opens `path` for reading (sceIoOpen with flags 1, permissions 0777: the bits mean nothing
// to an open for reading, and the picture reader has always passed these). Null when the system
// refuses, or when the one handle is still in use.
FileStream* fileOpen(const char* path);
// One byte as 0 to 255, or FILE_STREAM_EOF when the system delivers anything but that byte.
int fileGetByte(FileStream* stream);
// Reads up to `size` bytes with one system read; gives the number of bytes read, 0 at the end
// of the file or on an error. Fewer than `size` means the file ended there.
uint32_t fileRead(FileStream* stream, void* buffer, uint32_t size);
// Moves to `offset` bytes from the start of the file; gives the new position or a negative error.
int64_t fileSeek(FileStream* stream, int64_t offset);
// Closes the file and frees the handle.
void fileClose(FileStream* stream);
// Frees the handle without closing anything, as a fresh load of the module has it (a host that
// loads the module again may have ended it while a file was open).
void forgetOpenFile();
