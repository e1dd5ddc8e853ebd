// The Memory Stick device: paths kept inside its folder, names compared without letter case as
// its FAT does, listings in a stable order, renames that never replace. One device in one file
// as the other devices are; it runs past 500 lines because the path walk, the listing and the
// rename share the rules of names, which apart would be written twice.
#include "memory_stick.h"

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "faults.h"
#include "host_fd.h"
#include "stick_port.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

constexpr int FIRST_DESCRIPTOR = 3;
constexpr int MAX_DESCRIPTORS = 64;
constexpr uint32_t MODE_FOLDER = 0x11FF;  // folder, all permissions
constexpr uint32_t MODE_FILE = 0x21FF;

// Runs one operation of the stick so that nothing escapes it: a failure the host reports by
// exception (out of memory, say) becomes the stick's input/output error.
template <typename Operation>
auto guarded(Operation&& operation) noexcept -> decltype(operation()) {
    try {
        return operation();
    } catch (...) {
        return ERROR_IO;
    }
}

// The console's error for a failed host call on a path.
int errorOf(int errorNumber) {
    switch (errorNumber) {
        case ENOENT:
        case ELOOP:  // a symbolic link: not part of the stick
            return ERROR_NOT_FOUND;
        case ENOTDIR:
            return ERROR_NOT_DIRECTORY;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS;
        case EEXIST:
        case ENOTEMPTY:
            return ERROR_EXISTS;
        default:
            return ERROR_IO;
    }
}

}  // namespace

struct MemoryStick::Located {
    HostFd folder;     // the folder holding the last name
    std::string name;  // the last name as the host spells it, or as asked when it is missing
    bool exists = false;
};

bool MemoryStick::sameNameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

MemoryStick::MemoryStick(fs::path root, ListingOrder order)
    : root_(std::move(root)), order_(order) {
    rootFd_ = port::openFolder(root_);
    if (rootFd_ < 0) {
        throw std::runtime_error(root_.string() + ": cannot be opened as a folder (" +
                                 std::strerror(errno) + ")");
    }
}

MemoryStick::~MemoryStick() {
    for (const auto& [fd, file] : files_) {
        port::close(file.hostFd);
    }
    port::close(rootFd_);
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

std::vector<MemoryStick::HostEntry> MemoryStick::readFolder(int folderFd) const {
    std::vector<HostEntry> entries;
    int error = 0;
    for (std::string& name : port::listNames(folderFd, error)) {
        port::Status status;
        const bool known = port::statusAt(folderFd, name, status) == 0;
        entries.push_back({std::move(name), known && status.kind == port::Kind::Folder});
    }
    if (order_ == ListingOrder::ByName) {
        std::sort(entries.begin(), entries.end(),
                  [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
    }
    return entries;
}

std::vector<std::string> MemoryStick::namesLike(int folderFd, std::string_view name, Names names) {
    std::vector<std::string> found;
    const std::string exact(name);
    port::Status status;
    if (port::statusAt(folderFd, exact, status) == 0) {
        found.push_back(exact);  // the exact name wins over names that differ only in case
        if (names == Names::First) {
            return found;
        }
    }
    int error = 0;
    std::vector<std::string> others;
    for (std::string& candidate : port::listNames(folderFd, error)) {
        if (candidate != exact && sameNameIgnoringCase(candidate, name)) {
            others.push_back(std::move(candidate));
        }
    }
    std::sort(others.begin(), others.end());
    found.insert(found.end(), others.begin(), others.end());
    return found;
}

int MemoryStick::openFolder(const std::vector<std::string>& names, size_t count) const {
    HostFd current(port::duplicate(rootFd_));
    for (size_t i = 0; i < count && current.valid(); ++i) {
        const std::vector<std::string> candidates =
            namesLike(current.get(), names[i], Names::First);
        if (candidates.empty()) {
            errno = ENOENT;
            return -1;
        }
        current.reset(port::openAt(current.get(), candidates.front(), port::OpenAs::Folder));
    }
    return current.release();
}

std::optional<MemoryStick::Located> MemoryStick::locate(std::string_view stickPath) const {
    const auto names = splitPath(stickPath);
    if (!names || names->empty()) {
        return std::nullopt;
    }
    Located located;
    located.folder.reset(openFolder(*names, names->size() - 1));
    if (!located.folder.valid()) {
        return std::nullopt;
    }
    const std::vector<std::string> candidates =
        namesLike(located.folder.get(), names->back(), Names::First);
    located.exists = !candidates.empty();
    located.name = located.exists ? candidates.front() : names->back();
    return located;
}

std::optional<fs::path> MemoryStick::resolve(std::string_view stickPath) const {
    try {
        const auto names = splitPath(stickPath);
        if (!names) {
            return std::nullopt;
        }
        fs::path current = root_;
        HostFd folder(port::duplicate(rootFd_));
        for (size_t i = 0; i < names->size(); ++i) {
            const std::vector<std::string> candidates =
                namesLike(folder.get(), (*names)[i], Names::First);
            if (candidates.empty()) {
                return std::nullopt;
            }
            current /= candidates.front();
            port::Status status;
            if (port::statusAt(folder.get(), candidates.front(), status) != 0 ||
                status.kind == port::Kind::Link) {
                return std::nullopt;
            }
            if (i + 1 < names->size()) {
                folder.reset(port::openAt(folder.get(), candidates.front(), port::OpenAs::Folder));
                if (!folder.valid()) {
                    return std::nullopt;
                }
            }
        }
        return current;
    } catch (...) {
        return std::nullopt;
    }
}

MemoryStick::HostOpen MemoryStick::openHost(std::string_view stickPath, port::OpenAs as) const {
    try {
        const auto located = locate(stickPath);
        if (!located) {
            return {-1, errno != 0 ? errno : ENOENT};
        }
        if (!located->exists) {
            return {-1, ENOENT};
        }
        const int fd = port::openAt(located->folder.get(), located->name, as);
        return fd < 0 ? HostOpen{-1, errno} : HostOpen{fd, 0};
    } catch (...) {
        return {-1, ENOMEM};
    }
}

MemoryStick::HostListing MemoryStick::listHost(std::string_view stickPath) const {
    try {
        const auto names = splitPath(stickPath);
        if (!names) {
            return {{}, EINVAL};
        }
        HostFd folder(openFolder(*names, names->size()));
        if (!folder.valid()) {
            return {{}, errno};
        }
        // Reading the listing is what a folder without read permission refuses.
        int error = 0;
        port::listNames(folder.get(), error);
        if (error != 0) {
            return {{}, error};
        }
        return {readFolder(folder.get()), 0};
    } catch (...) {
        return {{}, ENOMEM};
    }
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
    return guarded([&] {
        const HostOpen opened = openHost(path, port::OpenAs::File);
        if (opened.fd < 0) {
            return opened.error == EISDIR ? ERROR_INVALID : errorOf(opened.error);
        }
        HostFd hostFd(opened.fd);
        port::Status status;
        if (port::statusOf(hostFd.get(), status) != 0) {
            return ERROR_IO;
        }
        if (status.kind == port::Kind::Folder) {
            return ERROR_INVALID;
        }
        if (status.kind != port::Kind::File) {
            return ERROR_ACCESS;  // a FIFO or a device: FAT has no such thing
        }
        const int fd = allocateDescriptor();
        if (fd < 0) {
            return fd;
        }
        files_.emplace(fd, OpenFile{hostFd.get(), std::string(path)});
        hostFd.release();
        return fd;
    });
}

int MemoryStick::read(int fd, void* buffer, uint32_t size) {
    const auto file = files_.find(fd);
    if (file == files_.end()) {
        return ERROR_BAD_DESCRIPTOR;
    }
    const long count = port::readAt(file->second.hostFd, buffer, size,
                                    static_cast<uint64_t>(file->second.position));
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
        port::Status status;
        if (port::statusOf(file->second.hostFd, status) != 0) {
            return ERROR_IO;
        }
        base = static_cast<int64_t>(status.size);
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
    port::close(file->second.hostFd);
    files_.erase(file);
    return 0;
}

int MemoryStick::openListing(std::string_view path) {
    return guarded([&] {
        const auto names = splitPath(path);
        if (!names) {
            return ERROR_NOT_FOUND;
        }
        HostFd folder(openFolder(*names, names->size()));
        if (!folder.valid()) {
            return errorOf(errno);
        }
        // A folder the PC does not let us read is refused, not listed as empty.
        int error = 0;
        port::listNames(folder.get(), error);
        if (error != 0) {
            return errorOf(error);
        }
        const int fd = allocateDescriptor();
        if (fd < 0) {
            return fd;
        }
        OpenListing listing;
        listing.entries = {{".", true, 0}, {"..", true, 0}};
        for (const HostEntry& entry : readFolder(folder.get())) {
            port::Status status;
            if (port::statusAt(folder.get(), entry.name, status) != 0 ||
                status.kind == port::Kind::Link) {
                continue;  // a symbolic link is not part of the stick
            }
            listing.entries.push_back(
                {entry.name, entry.folder, entry.folder ? 0 : static_cast<int64_t>(status.size)});
        }
        listings_.emplace(fd, std::move(listing));
        return fd;
    });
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

int MemoryStick::renameNoReplace(int fromFolder, const std::string& from, int toFolder,
                                 const std::string& to) const {
    if (refuseNoReplace_) {
        return EINVAL;
    }
    return port::renameNoReplace(fromFolder, from, toFolder, to);
}

int MemoryStick::rename(std::string_view oldPath, std::string_view newPath) {
    return guarded([&] {
        // The source's folder is held open from here on: whatever happens to its name meanwhile,
        // the rename takes place in it, inside the stick.
        const auto from = locate(oldPath);
        const auto newNames = splitPath(newPath);
        if (renameGuard_) {
            if (const auto refusal = renameGuard_(oldPath, newPath)) {
                return *refusal;
            }
        }
        const int result = newNames && !newNames->empty() ? renameLocated(from, newNames->back())
                                                          : ERROR_NOT_FOUND;
        if (renameObserver_) {
            renameObserver_(oldPath, newPath, result);
        }
        return result;
    });
}

int MemoryStick::renameLocated(const std::optional<Located>& from, const std::string& newName) {
    if (!from || !from->exists) {
        return ERROR_NOT_FOUND;
    }
    port::Status source;
    if (port::statusAt(from->folder.get(), from->name, source) != 0 ||
        source.kind == port::Kind::Link) {
        return ERROR_NOT_FOUND;
    }
    // FAT never replaces or merges: any entry of the new name, in any letter case, makes the
    // rename fail, unless it is the entry being renamed to another letter case. Renaming onto
    // its very own name is refused as existing, as the console does.
    bool caseChangeOnly = false;
    for (const std::string& existing : namesLike(from->folder.get(), newName, Names::All)) {
        port::Status status;
        const bool same = port::statusAt(from->folder.get(), existing, status) == 0 &&
                          status.device == source.device && status.inode == source.inode;
        if (!same || existing == newName) {
            return ERROR_EXISTS;
        }
        caseChangeOnly = true;
    }
    // A change of letter case on a host that ignores case finds the name taken by the entry
    // itself, so only that one is a plain rename.
    const int folder = from->folder.get();
    const int failure = caseChangeOnly ? port::renameReplacing(folder, from->name, newName)
                                       : renameNoReplace(folder, from->name, folder, newName);
    lastRenameError_ = failure;
    if (failure != 0) {
        return failure == EEXIST ? ERROR_EXISTS : ERROR_IO;
    }
    if (syncRenames_) {
        port::flush(folder);
    }
    return 0;
}

void MemoryStick::dropHandles() {
    for (const auto& [fd, file] : files_) {
        port::close(file.hostFd);
    }
    files_.clear();
    listings_.clear();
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
