#include "pictures/file_stream.h"

#include "platform/system_operations.h"

namespace {

// Permission bits handed to the system's open, as every reader of the stick passes them.
constexpr int FILE_OPEN_MODE = 0777;

FileStream theStream = {-1, 0};

}  // namespace

FileStream* fileOpen(const char* path) {
    if (theStream.open != 0) {
        return nullptr;
    }
    const int fd = sceIoOpen(path, IO_O_RDONLY, FILE_OPEN_MODE);
    if (fd < 0) {
        return nullptr;
    }
    theStream.fd = fd;
    theStream.open = 1;
    return &theStream;
}

int fileGetByte(FileStream* stream) {
    uint8_t byte = 0;
    if (sceIoRead(stream->fd, &byte, 1) != 1) {
        return FILE_STREAM_EOF;
    }
    return byte;
}

uint32_t fileRead(FileStream* stream, void* buffer, uint32_t size) {
    const int count = sceIoRead(stream->fd, buffer, size);
    // An error delivers nothing usable, just like the end of the file.
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

int64_t fileSeek(FileStream* stream, int64_t offset) {
    return sceIoLseek(stream->fd, offset, IO_SEEK_SET);
}

void fileClose(FileStream* stream) {
    sceIoClose(stream->fd);
    stream->fd = -1;
    stream->open = 0;
}

void forgetOpenFile() {
    theStream.fd = -1;
    theStream.open = 0;
}
