#include "memory_stick.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "faults.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

constexpr int FIRST_DESCRIPTOR = 3;
constexpr int MAX_DESCRIPTORS = 64;
constexpr uint32_t MODE_FOLDER = 0x11FF;  // folder, all permissions
constexpr uint32_t MODE_FILE = 0x21FF;

}  // namespace

bool MemoryStick::sameNameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

MemoryStick::MemoryStick(fs::path root, ListingOrder order)
    : root_(std::move(root)), canonicalRoot_(fs::canonical(root_)), order_(order) {}

MemoryStick::~MemoryStick() {
    for (const auto& [fd, file] : files_) {
        ::close(file.hostFd);
    }
}

std::optional<std::vector<std::string>> MemoryStick::splitPath(std::string_view stickPath) {
    if (stickPath.size() < DEVICE.size() ||
        !sameNameIgnoringCase(stickPath.substr(0, DEVICE.size()), DEVICE)) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    std::string_view rest = stickPath.substr(DEVICE.size());
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            return std::nullopt;
        }
        names.emplace_back(name);
    }
    return names;
}

std::optional<fs::path> MemoryStick::findEntry(const fs::path& parent, std::string_view name) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(parent / name, error))) {
        return parent / name;  // the exact name wins over names that differ only in case
    }
    std::optional<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, error)) {
        const std::string candidate = entry.path().filename().string();
        if (sameNameIgnoringCase(candidate, name) &&
            (!found || candidate < found->filename().string())) {
            found = entry.path();
        }
    }
    return found;
}

bool MemoryStick::insideRoot(const fs::path& hostPath) const {
    std::error_code error;
    const fs::path real = fs::weakly_canonical(hostPath, error);
    if (error) {
        return false;
    }
    const auto [rootEnd, realIt] =
        std::mismatch(canonicalRoot_.begin(), canonicalRoot_.end(), real.begin(), real.end());
    return rootEnd == canonicalRoot_.end();
}

std::optional<fs::path> MemoryStick::resolve(std::string_view stickPath) const {
    const auto names = splitPath(stickPath);
    if (!names) {
        return std::nullopt;
    }
    fs::path current = root_;
    for (const std::string& name : *names) {
        const auto next = findEntry(current, name);
        if (!next || !insideRoot(*next)) {
            return std::nullopt;
        }
        current = *next;
    }
    return current;
}

int MemoryStick::allocateDescriptor() const {
    for (int fd = FIRST_DESCRIPTOR; fd < FIRST_DESCRIPTOR + MAX_DESCRIPTORS; ++fd) {
        if (!files_.contains(fd) && !listings_.contains(fd)) {
            return fd;
        }
    }
    return ERROR_TOO_MANY_FILES;
}

int MemoryStick::open(std::string_view path, int flags) {
    if (flags != IO_O_RDONLY) {
        return ERROR_ACCESS;  // the module only ever reads; the stand-in refuses anything else
    }
    const auto hostPath = resolve(path);
    if (!hostPath) {
        return ERROR_NOT_FOUND;
    }
    if (fs::is_directory(*hostPath)) {
        return ERROR_INVALID;
    }
    const int fd = allocateDescriptor();
    if (fd < 0) {
        return fd;
    }
    const int hostFd = ::open(hostPath->c_str(), O_RDONLY | O_CLOEXEC);
    if (hostFd < 0) {
        return ERROR_ACCESS;
    }
    files_.emplace(fd, OpenFile{hostFd, std::string(path)});
    return fd;
}

int MemoryStick::read(int fd, void* buffer, uint32_t size) {
    const auto file = files_.find(fd);
    if (file == files_.end()) {
        return ERROR_BAD_DESCRIPTOR;
    }
    const ssize_t count = ::pread(file->second.hostFd, buffer, size, file->second.position);
    if (count < 0) {
        return ERROR_IO;
    }
    file->second.position += count;
    return static_cast<int>(count);
}

int64_t MemoryStick::seek(int fd, int64_t offset, int whence) {
    const auto file = files_.find(fd);
    if (file == files_.end()) {
        return ERROR_BAD_DESCRIPTOR;
    }
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = file->second.position;
    } else if (whence == SEEK_END) {
        base = ::lseek(file->second.hostFd, 0, SEEK_END);
    } else if (whence != SEEK_SET) {
        return ERROR_INVALID;
    }
    if (base + offset < 0) {
        return ERROR_INVALID;
    }
    file->second.position = base + offset;
    return file->second.position;
}

int MemoryStick::close(int fd) {
    const auto file = files_.find(fd);
    if (file == files_.end()) {
        return ERROR_BAD_DESCRIPTOR;
    }
    ::close(file->second.hostFd);
    files_.erase(file);
    return 0;
}

int MemoryStick::openListing(std::string_view path) {
    const auto hostPath = resolve(path);
    if (!hostPath) {
        return ERROR_NOT_FOUND;
    }
    if (!fs::is_directory(*hostPath)) {
        return ERROR_NOT_DIRECTORY;
    }
    const int fd = allocateDescriptor();
    if (fd < 0) {
        return fd;
    }
    OpenListing listing;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(*hostPath, error)) {
        if (!insideRoot(entry.path())) {
            continue;  // a link that leads out of the stick is not part of it
        }
        const bool folder = entry.is_directory(error);
        const int64_t size = folder ? 0 : static_cast<int64_t>(entry.file_size(error));
        listing.entries.push_back({entry.path().filename().string(), folder, error ? 0 : size});
    }
    if (order_ == ListingOrder::ByName) {
        std::sort(listing.entries.begin(), listing.entries.end(),
                  [](const ListingEntry& a, const ListingEntry& b) { return a.name < b.name; });
    }
    listing.entries.insert(listing.entries.begin(), {{".", true, 0}, {"..", true, 0}});
    listings_.emplace(fd, std::move(listing));
    return fd;
}

int MemoryStick::readListing(int fd, IoDirEntry& entry) {
    const auto listing = listings_.find(fd);
    if (listing == listings_.end()) {
        return ERROR_BAD_DESCRIPTOR;
    }
    OpenListing& open = listing->second;
    if (open.next >= open.entries.size()) {
        return 0;
    }
    const ListingEntry& next = open.entries[open.next++];
    std::memset(&entry.stat, 0, sizeof entry.stat);
    entry.stat.mode = next.folder ? MODE_FOLDER : MODE_FILE;
    entry.stat.size = next.size;
    std::memset(entry.name, 0, sizeof entry.name);
    std::memcpy(entry.name, next.name.data(), std::min(next.name.size(), sizeof entry.name - 1));
    return 1;
}

int MemoryStick::closeListing(int fd) {
    return listings_.erase(fd) == 1 ? 0 : ERROR_BAD_DESCRIPTOR;
}

int MemoryStick::rename(std::string_view oldPath, std::string_view newPath) {
    const auto from = resolve(oldPath);
    auto newNames = splitPath(newPath);
    if (!from || !newNames || newNames->empty()) {
        return ERROR_NOT_FOUND;
    }
    const std::string newName = newNames->back();
    newNames->pop_back();
    std::string parentPath(DEVICE);
    for (const std::string& name : *newNames) {
        parentPath += "/" + name;
    }
    const auto parent = resolve(parentPath);
    if (!parent || !fs::is_directory(*parent)) {
        return ERROR_NOT_FOUND;
    }
    // FAT never replaces or merges: any entry of the new name, in any letter case, makes the
    // rename fail, unless it is the entry being renamed (a change of letter case only).
    const auto existing = findEntry(*parent, newName);
    if (existing && !fs::equivalent(*existing, *from)) {
        return ERROR_EXISTS;
    }
    const fs::path to = *parent / newName;
    if (!insideRoot(to)) {
        return ERROR_ACCESS;
    }
    if (::renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to.c_str(),
                    existing ? 0 : RENAME_NOREPLACE) != 0) {
        return ERROR_IO;
    }
    return 0;
}

std::optional<std::string> MemoryStick::openFilePath(int fd) const {
    const auto file = files_.find(fd);
    return file == files_.end() ? std::nullopt : std::optional<std::string>(file->second.stickPath);
}

int64_t MemoryStick::filePosition(int fd) const {
    const auto file = files_.find(fd);
    return file == files_.end() ? 0 : file->second.position;
}

int MemoryStick::listingEntriesDelivered(int fd) const {
    const auto listing = listings_.find(fd);
    return listing == listings_.end() ? 0 : static_cast<int>(listing->second.next);
}

}  // namespace sim
