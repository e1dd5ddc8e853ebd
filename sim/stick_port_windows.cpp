// The stick's port on Windows. A descriptor stands for a handle and the full path it was opened
// by ("\\?\E:\PSP", so that long paths work and nothing of the name is rewritten); an entry of a
// folder is reached by that path and one more name, opened with FILE_FLAG_OPEN_REPARSE_POINT and
// refused (ELOOP) when it is a reparse point, a symbolic link or a junction, rather than followed.
// Renames are MoveFileExW without MOVEFILE_REPLACE_EXISTING, written through; flushes are
// FlushFileBuffers; the stick's lock is a byte-range lock (LockFileEx) that the system drops when
// the process ends, however it ends. Every handle shares reading, writing and deleting, so that
// the program's own renames and removals of what it holds open go through.
#include <optional>

#include <windows.h>
// After windows.h: CommandLineToArgvW.
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>

#include "stick_port.h"

namespace sim::port {

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD NO_FOLLOW = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
// The lock is taken on a byte far past any content, so that reading the lock file (who holds
// it) never meets the lock.
constexpr DWORD LOCK_OFFSET_HIGH = 0x40000000;
// Between 1601 and 1970, in the 100-nanosecond ticks of a FILETIME.
constexpr int64_t UNIX_EPOCH_TICKS = 116444736000000000LL;

struct Opened {
    HANDLE handle;
    std::wstring path;
};

std::mutex tableLock;
std::map<int, Opened> table;
int nextDescriptor = 3;

int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_NOT_READY:
            return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_CANT_RESOLVE_FILENAME:
        case ERROR_CANT_ACCESS_FILE:
            return ELOOP;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return ENOTSUP;
        default:
            return EIO;
    }
}

int fail(int error) {
    errno = error;
    return -1;
}

int failWithLastError() {
    return fail(errnoOf(GetLastError()));
}

// UTF-8 inside the program, UTF-16 for the system. Bytes that are not UTF-8 name nothing
// Windows can hold.
bool toWide(std::string_view utf8, std::wstring& wide) {
    wide.clear();
    if (utf8.empty()) {
        return true;
    }
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                          static_cast<int>(utf8.size()), nullptr, 0);
    if (count <= 0) {
        return false;
    }
    wide.resize(static_cast<size_t>(count));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), count);
    return true;
}

std::string toUtf8(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(count > 0 ? count : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), count,
                        nullptr, nullptr);
    return utf8;
}

// A person's path made whole and long: "E:\" is "\\?\E:\", "\\server\share" is
// "\\?\UNC\server\share"; a device ("NUL", "\\.\CON") stays as the system names it.
// The program's paths are made of UTF-8 strings, which a path on Windows widens byte for byte
// (and narrows as UTF-8, so path.string() does not give them back): the bytes taken back one a
// character are the UTF-8 to turn into UTF-16. A path that is not such bytes is used as it is.
std::optional<std::string> bytesOf(const std::filesystem::path& path) {
    std::string bytes;
    for (const wchar_t c : path.native()) {
        if (c > 0xFF) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(c));
    }
    std::wstring checked;
    if (!toWide(bytes, checked)) {
        return std::nullopt;
    }
    return bytes;
}

std::wstring systemPath(const std::filesystem::path& path) {
    std::wstring given = path.native();
    if (const auto bytes = bytesOf(path)) {
        toWide(*bytes, given);
    }
    DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return given;
    }
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
    full.resize(size);
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
        return full;
    }
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

// The entry `name` of an open folder, by the folder's path. '/' separates names inside the
// program and is the system's '\' here; a long path never has its names rewritten.
bool childPath(int folder, const std::string& name, std::wstring& path) {
    std::wstring wideName;
    if (!toWide(name, wideName) || wideName.empty()) {
        errno = wideName.empty() && !name.empty() ? EILSEQ : ENOENT;
        return false;
    }
    for (wchar_t& c : wideName) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    {
        const std::lock_guard<std::mutex> hold(tableLock);
        const auto found = table.find(folder);
        if (found == table.end()) {
            errno = EBADF;
            return false;
        }
        path = found->second.path;
    }
    if (!path.ends_with(L'\\')) {
        path += L'\\';
    }
    path += wideName;
    return true;
}

HANDLE handleOf(int fd) {
    const std::lock_guard<std::mutex> hold(tableLock);
    const auto found = table.find(fd);
    return found == table.end() ? INVALID_HANDLE_VALUE : found->second.handle;
}

bool pathOf(int fd, std::wstring& path) {
    const std::lock_guard<std::mutex> hold(tableLock);
    const auto found = table.find(fd);
    if (found == table.end()) {
        return false;
    }
    path = found->second.path;
    return true;
}

int keep(HANDLE handle, std::wstring path) {
    const std::lock_guard<std::mutex> hold(tableLock);
    while (table.contains(nextDescriptor)) {
        ++nextDescriptor;
    }
    const int fd = nextDescriptor++;
    table.emplace(fd, Opened{handle, std::move(path)});
    return fd;
}

HANDLE openHandle(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, disposition, flags, nullptr);
}

int64_t ticksOf(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime) -
           UNIX_EPOCH_TICKS;
}

FILETIME fileTimeOf(int64_t seconds, int64_t nanoseconds) {
    const auto ticks =
        static_cast<uint64_t>(seconds * 10000000 + nanoseconds / 100 + UNIX_EPOCH_TICKS);
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

int statusOfHandle(HANDLE handle, Status& status) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        const DWORD type = GetFileType(handle);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
            status = {};
            status.kind = type == FILE_TYPE_CHAR ? Kind::CharacterDevice : Kind::Fifo;
            return 0;
        }
        return failWithLastError();
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        status.kind = Kind::Link;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        status.kind = Kind::Folder;
    } else {
        status.kind = Kind::File;
    }
    status.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const int64_t modified = ticksOf(info.ftLastWriteTime);
    const int64_t accessed = ticksOf(info.ftLastAccessTime);
    status.modifiedSeconds = modified / 10000000;
    status.modifiedNanoseconds = modified % 10000000 * 100;
    status.accessedSeconds = accessed / 10000000;
    status.accessedNanoseconds = accessed % 10000000 * 100;
    status.device = info.dwVolumeSerialNumber;
    status.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
}

int statusOfSystemPath(const std::wstring& path, Status& status) {
    const HANDLE handle = openHandle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, NO_FOLLOW);
    if (handle == INVALID_HANDLE_VALUE) {
        return failWithLastError();
    }
    const int result = statusOfHandle(handle, status);
    CloseHandle(handle);
    return result;
}

// Opens an entry without following it and keeps it as a descriptor: a reparse point is refused
// unless only its status is asked, and a folder is refused where a folder is not wanted.
int openEntry(const std::wstring& path, DWORD access, OpenAs as) {
    const HANDLE handle = openHandle(path, access, OPEN_EXISTING, NO_FOLLOW);
    if (handle == INVALID_HANDLE_VALUE) {
        return failWithLastError();
    }
    Status status;
    int error = statusOfHandle(handle, status) == 0 ? 0 : errno;
    if (error == 0 && as != OpenAs::Entry && status.kind == Kind::Link) {
        error = ELOOP;
    } else if (error == 0 && as == OpenAs::Folder && status.kind != Kind::Folder) {
        error = ENOTDIR;
    }
    if (error != 0) {
        CloseHandle(handle);
        return fail(error);
    }
    return keep(handle, path);
}

int setTimesOfPath(const std::wstring& path, const Status& status) {
    const HANDLE handle = openHandle(path, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, NO_FOLLOW);
    if (handle == INVALID_HANDLE_VALUE) {
        return failWithLastError();
    }
    const FILETIME accessed = fileTimeOf(status.accessedSeconds, status.accessedNanoseconds);
    const FILETIME modified = fileTimeOf(status.modifiedSeconds, status.modifiedNanoseconds);
    const bool done = SetFileTime(handle, nullptr, &accessed, &modified);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return done ? 0 : fail(errnoOf(error));
}

OVERLAPPED lockRange() {
    OVERLAPPED range{};
    range.Offset = 0;
    range.OffsetHigh = LOCK_OFFSET_HIGH;
    return range;
}

}  // namespace

int statusOf(int fd, Status& status) {
    const HANDLE handle = handleOf(fd);
    return handle == INVALID_HANDLE_VALUE ? fail(EBADF) : statusOfHandle(handle, status);
}

int statusAt(int folder, const std::string& name, Status& status) {
    std::wstring path;
    return childPath(folder, name, path) ? statusOfSystemPath(path, status) : -1;
}

int statusOfPath(const std::filesystem::path& path, Status& status) {
    return statusOfSystemPath(systemPath(path), status);
}

int openFolder(const std::filesystem::path& path) {
    // The person's own path: a link or junction on the way is followed, as they meant it, and
    // the folder is then known by the path it really has.
    std::wstring full = systemPath(path);
    const HANDLE handle = openHandle(full, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        return failWithLastError();
    }
    Status status;
    if (statusOfHandle(handle, status) != 0 || status.kind != Kind::Folder) {
        CloseHandle(handle);
        return fail(ENOTDIR);
    }
    std::wstring real(MAX_PATH, L'\0');
    DWORD size = GetFinalPathNameByHandleW(handle, real.data(), static_cast<DWORD>(real.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size >= real.size()) {
        real.resize(size + 1);
        size = GetFinalPathNameByHandleW(handle, real.data(), static_cast<DWORD>(real.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (size > 0 && size < real.size()) {
        real.resize(size);
        full = real;
    }
    return keep(handle, std::move(full));
}

int openFile(const std::filesystem::path& path) {
    const std::wstring full = systemPath(path);
    const HANDLE handle = openHandle(full, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        return failWithLastError();
    }
    return keep(handle, full);
}

int openDevice(const std::filesystem::path& path) {
    const std::wstring full = systemPath(path);
    const HANDLE handle =
        CreateFileW(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return failWithLastError();
    }
    return keep(handle, full);
}

int openAt(int folder, const std::string& name, OpenAs as) {
    std::wstring path;
    if (!childPath(folder, name, path)) {
        return -1;
    }
    switch (as) {
        case OpenAs::File:
            return openEntry(path, GENERIC_READ, as);
        case OpenAs::Folder:
            return openEntry(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, as);
        case OpenAs::Entry:
            return openEntry(path, FILE_READ_ATTRIBUTES, as);
    }
    return fail(EINVAL);
}

int createAt(int folder, const std::string& name) {
    std::wstring path;
    if (!childPath(folder, name, path)) {
        return -1;
    }
    // CREATE_NEW: made here and now, or refused when anything has the name, a reparse point too.
    const HANDLE handle = openHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        return failWithLastError();
    }
    return keep(handle, path);
}

int duplicate(int fd) {
    std::wstring path;
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || !pathOf(fd, path)) {
        return fail(EBADF);
    }
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return failWithLastError();
    }
    return keep(copy, std::move(path));
}

int close(int fd) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    {
        const std::lock_guard<std::mutex> hold(tableLock);
        const auto found = table.find(fd);
        if (found == table.end()) {
            return fail(EBADF);
        }
        handle = found->second.handle;
        table.erase(found);
    }
    return CloseHandle(handle) ? 0 : failWithLastError();
}

long readSome(int fd, void* buffer, size_t size) {
    const HANDLE handle = handleOf(fd);
    DWORD got = 0;
    const auto asked = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!ReadFile(handle, buffer, asked, &got, nullptr)) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : failWithLastError();
    }
    return static_cast<long>(got);
}

long readAt(int fd, void* buffer, size_t size, uint64_t offset) {
    const HANDLE handle = handleOf(fd);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto asked = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!ReadFile(handle, buffer, asked, &got, &at)) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : failWithLastError();
    }
    return static_cast<long>(got);
}

long writeSome(int fd, const void* bytes, size_t size) {
    const HANDLE handle = handleOf(fd);
    DWORD written = 0;
    const auto asked = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(handle, bytes, asked, &written, nullptr)) {
        return failWithLastError();
    }
    return static_cast<long>(written);
}

int rewind(int fd) {
    return SetFilePointerEx(handleOf(fd), LARGE_INTEGER{}, nullptr, FILE_BEGIN)
               ? 0
               : failWithLastError();
}

int flush(int fd) {
    const HANDLE handle = handleOf(fd);
    Status status;
    if (statusOfHandle(handle, status) != 0) {
        return -1;
    }
    // A folder's entries are written through by each rename (MOVEFILE_WRITE_THROUGH); a file
    // opened only for reading has nothing of ours to write.
    if (status.kind == Kind::Folder || FlushFileBuffers(handle)) {
        return 0;
    }
    return GetLastError() == ERROR_ACCESS_DENIED ? 0 : failWithLastError();
}

int setTimes(int fd, const Status& status) {
    std::wstring path;
    return pathOf(fd, path) ? setTimesOfPath(path, status) : fail(EBADF);
}

int setTimesAt(int folder, const std::string& name, const Status& status) {
    std::wstring path;
    return childPath(folder, name, path) ? setTimesOfPath(path, status) : -1;
}

std::vector<std::string> listNames(int folder, int& error) {
    error = 0;
    std::vector<std::string> names;
    std::wstring path;
    if (!pathOf(folder, path)) {
        error = EBADF;
        return names;
    }
    if (!path.ends_with(L'\\')) {
        path += L'\\';
    }
    path += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        // The root of an empty drive has not even "." and "..".
        const DWORD why = GetLastError();
        error = why == ERROR_FILE_NOT_FOUND ? 0 : errnoOf(why);
        return names;
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(toUtf8(name));
        }
    } while (FindNextFileW(search, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        error = errnoOf(GetLastError());
    }
    FindClose(search);
    return names;
}

int makeFolderAt(int folder, const std::string& name) {
    std::wstring path;
    if (!childPath(folder, name, path)) {
        return -1;
    }
    return CreateDirectoryW(path.c_str(), nullptr) ? 0 : failWithLastError();
}

int removeFileAt(int folder, const std::string& name) {
    std::wstring path;
    if (!childPath(folder, name, path)) {
        return -1;
    }
    return DeleteFileW(path.c_str()) ? 0 : failWithLastError();
}

int removeFolderAt(int folder, const std::string& name) {
    std::wstring path;
    if (!childPath(folder, name, path)) {
        return -1;
    }
    // A junction or a link to a folder goes itself; what it points at stays.
    return RemoveDirectoryW(path.c_str()) ? 0 : failWithLastError();
}

int renameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    std::wstring source;
    std::wstring target;
    if (!childPath(fromFolder, from, source) || !childPath(toFolder, to, target)) {
        return errno;
    }
    // Without MOVEFILE_REPLACE_EXISTING a taken name fails the rename, whatever holds it; without
    // MOVEFILE_COPY_ALLOWED nothing is ever copied across volumes.
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    return errnoOf(GetLastError());
}

int renameReplacing(int folder, const std::string& from, const std::string& to) {
    std::wstring source;
    std::wstring target;
    if (!childPath(folder, from, source) || !childPath(folder, to, target)) {
        return errno;
    }
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    // A folder's new letter case is no replacement, and is asked without the flag.
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    return errnoOf(GetLastError());
}

int linkAt(int folder, const std::string& from, const std::string& to) {
    std::wstring source;
    std::wstring target;
    if (!childPath(folder, from, source) || !childPath(folder, to, target)) {
        return errno;
    }
    return CreateHardLinkW(target.c_str(), source.c_str(), nullptr) ? 0 : errnoOf(GetLastError());
}

int64_t freeBytes(const std::filesystem::path& path) {
    ULARGE_INTEGER available{};
    std::wstring folder = systemPath(path);
    if (!folder.ends_with(L'\\')) {
        folder += L'\\';
    }
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
        return -1;
    }
    return static_cast<int64_t>(available.QuadPart);
}

int lockExclusive(int fd) {
    OVERLAPPED range = lockRange();
    return LockFileEx(handleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &range)
               ? 0
               : fail(EWOULDBLOCK);
}

bool lockedByAnother(int fd) {
    const HANDLE handle = handleOf(fd);
    OVERLAPPED range = lockRange();
    if (LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        range = lockRange();
        UnlockFileEx(handle, 0, 1, 0, &range);
        return false;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION;
}

int processId() {
    return static_cast<int>(GetCurrentProcessId());
}

bool processEnded(int pid) {
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no process has that number
    }
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

bool isFolder(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(systemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string utf8Of(const std::filesystem::path& path) {
    return bytesOf(path).value_or(path.string());
}

std::vector<std::string> commandLineWords(int argc, char** argv) {
    // argv is in the ANSI code page, which cannot hold every name; the system keeps the words
    // as UTF-16 too.
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr || count != argc) {
        if (words != nullptr) {
            LocalFree(words);
        }
        return {argv, argv + argc};
    }
    std::vector<std::string> utf8;
    for (int i = 0; i < count; ++i) {
        utf8.push_back(toUtf8(words[i]));
    }
    LocalFree(words);
    return utf8;
}

void useUtf8Console() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

bool isTerminal(int stream) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(stream == 0 ? STD_INPUT_HANDLE : STD_ERROR_HANDLE), &mode) !=
           0;
}

}  // namespace sim::port
