// Whole folders of a stick read, compared, copied and moved through descriptors, never a link.
// A little over 500 lines: the walks share one way of listing and opening entries safely.
#include "companion/folder_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "common/regular_file.h"
#include "companion/stick_safety.h"
#include "host_fd.h"

namespace quern::companion {

namespace {

using sim::HostFd;
namespace port = sim::port;

// Each read while copying or comparing asks for 1 << 20 = 1,048,576 bytes. NAME_TRIES caps how
// many random temporary names are tried before giving up.
constexpr size_t COPY_BLOCK = 1 << 20;
constexpr int NAME_TRIES = 100;

// A stick path as the PC names it, for messages.
std::string shown(const sim::MemoryStick& stick, std::string_view path) {
    // Drops the device prefix and any slashes after it, then joins what is left to the stick's
    // root on the PC. A path without the prefix is taken as already relative.
    if (path.starts_with(sim::MemoryStick::DEVICE)) {
        path.remove_prefix(sim::MemoryStick::DEVICE.size());
    }
    while (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    return (stick.root() / path).string();
}

// Returned rather than thrown, so callers write "throw failure(...)". The message reads "where:
// what (system text for error)".
std::runtime_error failure(const std::string& where, const std::string& what, int error) {
    return std::runtime_error(where + ": " + what + " (" + std::strerror(error) + ")");
}

}  // namespace

// One read may return fewer bytes than asked, so reads repeat until `size` is reached. A read of 0
// is the end of the file and stops early, so a result below `size` means the file is exhausted. A
// negative count throws with errno.
size_t readFully(int fd, char* buffer, size_t size, const std::string& where) {
    size_t done = 0;
    while (done < size) {
        const long count = port::readSome(fd, buffer + done, size - done);
        if (count < 0) {
            throw failure(where, "cannot be read", errno);
        }
        if (count == 0) {
            break;
        }
        done += static_cast<size_t>(count);
    }
    return done;
}

void writeFully(int fd, const char* bytes, size_t size, const std::string& where) {
    while (size > 0) {
        const long count = port::writeSome(fd, bytes, size);
        if (count < 0) {
            throw failure(where, "cannot be written", errno);
        }
        bytes += count;
        size -= static_cast<size_t>(count);
    }
}

namespace {

HostFd openFolder(const sim::MemoryStick& stick, std::string_view path) {
    const auto opened = stick.openHost(path, port::OpenAs::Folder);
    if (opened.fd < 0) {
        const std::string where = shown(stick, path);
        // A link is refused as "not a folder" when a folder is asked for: say what it is.
        const HostFd itself(stick.openHost(path, port::OpenAs::Entry).fd);
        port::Status status;
        if (itself.valid() && port::statusOf(itself.get(), status) == 0 &&
            status.kind == port::Kind::Link) {
            throw std::runtime_error(where + ": a symbolic link, which is never followed");
        }
        // ELOOP is the other way a refused link shows. Any other errno becomes a message with the
        // system's text.
        switch (opened.error) {
            case ELOOP:
                throw std::runtime_error(where + ": a symbolic link, which is never followed");
            case ENOTDIR:
                throw std::runtime_error(where + ": not a folder");
            default:
                throw failure(where, "cannot be opened", opened.error);
        }
    }
    return HostFd(opened.fd);
}

// The status is the one read through the parent while listing; openChild later checks that what it
// opens has this same device and inode.
struct Entry {
    std::string name;
    port::Status status;
};

// The entries of a folder, "." and ".." left out, sorted as FAT compares names.
std::vector<Entry> entriesOf(int folderFd, const std::string& where) {
    // listNames reports failure through `error`, while statusAt sets errno. Anything that is
    // neither a file nor a folder throws here, so every walk built on this meets only files and
    // folders.
    int error = 0;
    const std::vector<std::string> names = port::listNames(folderFd, error);
    if (error != 0) {
        throw failure(where, "cannot be read", error);
    }
    std::vector<Entry> entries;
    for (const std::string& name : names) {
        Entry entry{name, {}};
        if (port::statusAt(folderFd, name, entry.status) != 0) {
            throw failure(where + "/" + name, "cannot be read", errno);
        }
        if (entry.status.kind != port::Kind::File && entry.status.kind != port::Kind::Folder) {
            throw std::runtime_error(
                where + "/" + name + ": " + fileKind(entry.status.kind) +
                ", not a file or folder: only files and folders are read or copied");
        }
        entries.push_back(std::move(entry));
    }
    // Only ASCII A to Z are folded, so "b.txt" and "A.TXT" sort as "a.txt" before "b.txt". sameAt
    // depends on both folders being sorted this same way, because it pairs their entries by index.
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        return text;
    };
    std::sort(entries.begin(), entries.end(),
              [&](const Entry& a, const Entry& b) { return lower(a.name) < lower(b.name); });
    return entries;
}

HostFd openChild(int folderFd, const Entry& entry, const std::string& where) {
    const bool folder = entry.status.kind == port::Kind::Folder;
    // Opened by name relative to the parent descriptor, as a folder or as a file according to the
    // status taken while listing.
    HostFd fd(
        port::openAt(folderFd, entry.name, folder ? port::OpenAs::Folder : port::OpenAs::File));
    port::Status now;
    if (!fd.valid() || port::statusOf(fd.get(), now) != 0) {
        throw failure(where, "cannot be opened", errno);
    }
    // What was looked at is what was opened: nothing swapped in meanwhile is read.
    if (now.device != entry.status.device || now.inode != entry.status.inode) {
        throw std::runtime_error(where + ": changed while it was read");
    }
    return fd;
}

void summarizeAt(int folderFd, const std::string& where, FolderSummary& summary) {
    // Folders as well as files raise `newest`. Bytes come from each file's status size, so no file
    // is read.
    for (const Entry& entry : entriesOf(folderFd, where)) {
        summary.newest =
            std::max(summary.newest, static_cast<std::time_t>(entry.status.modifiedSeconds));
        if (entry.status.kind == port::Kind::Folder) {
            const HostFd child = openChild(folderFd, entry, where + "/" + entry.name);
            summarizeAt(child.get(), where + "/" + entry.name, summary);
        } else {
            ++summary.files;
            summary.bytes += entry.status.size;
        }
    }
}

// Reads both files block by block; a differing count or differing bytes returns false. A block
// shorter than COPY_BLOCK on both sides, with equal bytes, means both ended together. A 1.5 MiB
// pair reads one full block each, then 0.5 MiB each, and returns true. A size that is an exact
// multiple of the block ends on a read of 0 from both.
bool sameFileBytes(int a, int b, const std::string& whereA, const std::string& whereB) {
    std::vector<char> blockA(COPY_BLOCK);
    std::vector<char> blockB(COPY_BLOCK);
    for (;;) {
        const size_t countA = readFully(a, blockA.data(), COPY_BLOCK, whereA);
        const size_t countB = readFully(b, blockB.data(), COPY_BLOCK, whereB);
        if (countA != countB || std::memcmp(blockA.data(), blockB.data(), countA) != 0) {
            return false;
        }
        if (countA < COPY_BLOCK) {
            return true;
        }
    }
}

// Two folders match when their sorted lists have the same length and, index by index, the names
// are equal ignoring case, the kind is the same and, for files, the size is the same. These cheap
// checks come before either child is opened; folders then recurse and files compare bytes.
bool sameAt(int a, int b, const std::string& whereA, const std::string& whereB) {
    const std::vector<Entry> entriesA = entriesOf(a, whereA);
    const std::vector<Entry> entriesB = entriesOf(b, whereB);
    if (entriesA.size() != entriesB.size()) {
        return false;
    }
    for (size_t i = 0; i < entriesA.size(); ++i) {
        const Entry& x = entriesA[i];
        const Entry& y = entriesB[i];
        const bool folder = x.status.kind == port::Kind::Folder;
        if (!sim::MemoryStick::sameNameIgnoringCase(x.name, y.name) ||
            folder != (y.status.kind == port::Kind::Folder) ||
            (!folder && x.status.size != y.status.size)) {
            return false;
        }
        const std::string childA = whereA + "/" + x.name;
        const std::string childB = whereB + "/" + y.name;
        const HostFd fdA = openChild(a, x, childA);
        const HostFd fdB = openChild(b, y, childB);
        if (!(folder ? sameAt(fdA.get(), fdB.get(), childA, childB)
                     : sameFileBytes(fdA.get(), fdB.get(), childA, childB))) {
            return false;
        }
    }
    return true;
}

// A copy keeps its original's times, so that which of several copies is the newest stays known.
void keepTimes(int fd, const port::Status& original) {
    port::setTimes(fd, original);
}

void copyAt(int from, int to, const std::string& where, FolderSummary& summary) {
    std::vector<char> block;
    for (const Entry& entry : entriesOf(from, where)) {
        const std::string source = where + "/" + entry.name;
        const HostFd in = openChild(from, entry, source);
        // A folder is made, opened and filled by recursion. Its times are set only after it is
        // filled, because adding entries to it would change its modification time.
        if (entry.status.kind == port::Kind::Folder) {
            if (port::makeFolderAt(to, entry.name) != 0) {
                throw failure(source, "cannot be copied", errno);
            }
            const HostFd out(port::openAt(to, entry.name, port::OpenAs::Folder));
            if (!out.valid()) {
                throw failure(source, "cannot be copied", errno);
            }
            copyAt(in.get(), out.get(), source, summary);
            keepTimes(out.get(), entry.status);
            continue;
        }
        // Each file is read in blocks until readFully returns 0. `bytes` counts what was actually
        // written, and here only files raise `newest`. Times are set before the flush.
        const HostFd out(port::createAt(to, entry.name));
        if (!out.valid()) {
            throw failure(source, "cannot be copied", errno);
        }
        // The buffer is sized on the first file, so a tree of folders alone allocates none, and it
        // is reused for every file after that.
        block.resize(COPY_BLOCK);
        for (size_t count; (count = readFully(in.get(), block.data(), COPY_BLOCK, source)) > 0;) {
            writeFully(out.get(), block.data(), count, source);
            summary.bytes += count;
        }
        keepTimes(out.get(), entry.status);
        if (port::flush(out.get()) != 0) {
            throw failure(source, "cannot be copied", errno);
        }
        ++summary.files;
        summary.newest =
            std::max(summary.newest, static_cast<std::time_t>(entry.status.modifiedSeconds));
    }
    if (port::flush(to) != 0) {
        throw failure(where, "cannot be copied", errno);
    }
}

// A name beside `name` that nothing else has: ".NAME.<n>.<suffix>".
std::string freeTemporaryName(const std::string& name, const char* suffix) {
    // One generator per thread, seeded once from random_device; the number is below 1,000,000,000.
    // Nothing here checks that the name is free: callers try to make it and treat EEXIST as a
    // reason to try another.
    thread_local std::mt19937 random(std::random_device{}());
    return "." + name + "." + std::to_string(random() % 1000000000) + "." + suffix;
}

// Removes a tree this program made, without following anything that has since been put into it.
void removeTree(int folderFd, const std::string& name) {
    HostFd fd(port::openAt(folderFd, name, port::OpenAs::Folder));
    if (fd.valid()) {
        int error = 0;
        // Each child is first removed as a file. When that fails it is taken as a folder and
        // emptied by recursion. Failures are not reported, so what cannot be removed stays.
        for (const std::string& child : port::listNames(fd.get(), error)) {
            if (port::removeFileAt(fd.get(), child) != 0) {
                removeTree(fd.get(), child);
            }
        }
    }
    fd.reset();  // a folder still open is one Windows does not remove
    port::removeFolderAt(folderFd, name);
}

// The folder holding the last name of a stick path, and that name.
std::pair<std::string, std::string> splitLast(std::string_view path) {
    // "ms0:/PSP/SAVEDATA" gives {"ms0:/PSP", "SAVEDATA"}. A path with no slash, or one that ends
    // in a slash, throws.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos || slash + 1 == path.size()) {
        throw std::runtime_error(std::string(path) + ": not a path of the stick");
    }
    return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

}  // namespace

HostFd openOrMakeFolder(const sim::MemoryStick& stick, std::string_view path) {
    // Only a path that resolve does not find is made, and only its last level, so the parent must
    // already exist. EEXIST is accepted because the folder may have appeared since the check.
    // Either way the result comes from openFolder, which refuses a link.
    if (!stick.resolve(path)) {
        const auto [parent, name] = splitLast(path);
        const HostFd parentFd = parent == sim::MemoryStick::DEVICE
                                    ? HostFd(port::duplicate(stick.rootDescriptor()))
                                    : openFolder(stick, parent);
        if (port::makeFolderAt(parentFd.get(), name) != 0 && errno != EEXIST) {
            throw failure(shown(stick, path), "cannot be made", errno);
        }
    }
    return openFolder(stick, path);
}

std::optional<std::string> spelledOnStick(const sim::MemoryStick& stick, std::string_view folder,
                                          std::string_view name) {
    std::optional<std::string> found;
    // An exact spelling returns at once, wherever it stands in the list. Otherwise the first entry
    // that is equal ignoring case is kept. With entries "Ark" then "ARK", asking for "ARK" returns
    // "ARK".
    for (const auto& entry : stick.listHost(folder).entries) {
        if (entry.name == name) {
            return entry.name;
        }
        if (!found && sim::MemoryStick::sameNameIgnoringCase(entry.name, name)) {
            found = entry.name;
        }
    }
    return found;
}

std::string bytesText(uint64_t bytes) {
    char text[32];
    // The thresholds are 1024 and 1024 * 1024: 1023 gives "1023 bytes", 1536 gives "1.5 KB" and
    // 1048576 gives "1.0 MB".
    if (bytes >= 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024.0));
    } else if (bytes >= 1024) {
        std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    }
    return text;
}

FolderSummary summarizeFolder(const sim::MemoryStick& stick, std::string_view folder) {
    const HostFd fd = openFolder(stick, folder);
    FolderSummary summary;
    summarizeAt(fd.get(), shown(stick, folder), summary);
    return summary;
}

bool sameFolderContent(const sim::MemoryStick& stick, std::string_view a, std::string_view b) {
    const HostFd fdA = openFolder(stick, a);
    const HostFd fdB = openFolder(stick, b);
    return sameAt(fdA.get(), fdB.get(), shown(stick, a), shown(stick, b));
}

FolderDraft::FolderDraft(const sim::MemoryStick& stick, int parentFd, std::string name,
                         std::string shownAs)
    : stick_(stick), parentFd_(parentFd), name_(std::move(name)), shownAs_(std::move(shownAs)) {
    // Tries random names until one folder is made. EEXIST means the name is taken and another is
    // tried; any other error throws at once. After NAME_TRIES taken names it gives up.
    for (int i = 0; i < NAME_TRIES && temporary_.empty(); ++i) {
        const std::string candidate = freeTemporaryName(name_, "quern-new");
        if (port::makeFolderAt(parentFd_, candidate) == 0) {
            temporary_ = candidate;
        } else if (errno != EEXIST) {
            throw failure(shownAs_, "cannot be made", errno);
        }
    }
    if (temporary_.empty()) {
        throw std::runtime_error(shownAs_ + ": no free temporary name beside it");
    }
    fd_ = HostFd(port::openAt(parentFd_, temporary_, port::OpenAs::Folder));
    if (!fd_.valid()) {
        // errno is saved before removeTree, whose calls can change it, so the message names the
        // failure of the open.
        const int error = errno;
        removeTree(parentFd_, temporary_);
        throw failure(shownAs_, "cannot be made", error);
    }
}

FolderDraft::~FolderDraft() {
    // Removes an unplaced draft, including one whose place() threw. Its descriptor is closed
    // first, as removeTree does.
    if (!placed_) {
        fd_.reset();
        removeTree(parentFd_, temporary_);
    }
}

void FolderDraft::place() {
    // The draft's entries are flushed before the folder takes its name.
    if (port::flush(fd_.get()) != 0) {
        throw failure(shownAs_, "cannot be written", errno);
    }
    if (const int error = stick_.renameNoReplace(parentFd_, temporary_, parentFd_, name_);
        error != 0) {
        throw failure(shownAs_, error == EEXIST ? "exists already" : "cannot be put in place",
                      error);
    }
    // Set only after the rename succeeds, so when place() fails the destructor still removes the
    // draft. The parent is flushed so that the new name is written to the stick.
    placed_ = true;
    port::flush(parentFd_);
}

FolderSummary copyFolder(const sim::MemoryStick& stick, std::string_view from,
                         std::string_view into, const std::string& name,
                         const std::function<void()>& beforePlacing) {
    // Both folders are opened through openFolder, so a link at either path throws before anything
    // is made. A throw from the copy or from the hook unwinds `draft`, whose destructor removes
    // the temporary folder.
    const HostFd source = openFolder(stick, from);
    const HostFd target = openFolder(stick, into);
    FolderDraft draft(stick, target.get(), name, shown(stick, std::string(into) + "/" + name));
    FolderSummary summary;
    copyAt(source.get(), draft.fd(), shown(stick, from), summary);
    if (beforePlacing) {
        beforePlacing();
    }
    draft.place();
    return summary;
}

namespace {

void walkAt(int folderFd, const std::string& where, const std::string& below,
            const std::function<void(const WalkedEntry&)>& visit) {
    // Every child, folders too, is opened through openChild before `visit` sees it. A folder is
    // visited with fd -1 before its contents, and a file's fd is held only for its own visit.
    // `below` grows from "" to "GAME" to "GAME/DATA.BIN".
    for (const Entry& entry : entriesOf(folderFd, where)) {
        const std::string path = below.empty() ? entry.name : below + "/" + entry.name;
        const HostFd fd = openChild(folderFd, entry, where + "/" + entry.name);
        if (entry.status.kind == port::Kind::Folder) {
            visit({path, entry.status, -1});
            walkAt(fd.get(), where + "/" + entry.name, path, visit);
        } else {
            visit({path, entry.status, fd.get()});
        }
    }
}

}  // namespace

void walkFolder(const sim::MemoryStick& stick, std::string_view folder,
                const std::function<void(const WalkedEntry&)>& visit) {
    const HostFd fd = openFolder(stick, folder);
    walkAt(fd.get(), shown(stick, folder), "", visit);
}

std::string setAside(const sim::MemoryStick& stick, std::string_view folder,
                     std::string_view into) {
    // With `into` empty, "ms0:/PSP/SAVEDATA_4" moves to "ms0:/PSP/.SAVEDATA_4.<n>.quern-deleting".
    // With `into` set, that target folder is opened, or made, first.
    const auto [parent, name] = splitLast(folder);
    const std::string target(into.empty() ? std::string_view(parent) : into);
    const HostFd parentFd = openFolder(stick, parent);
    const HostFd targetFd = openOrMakeFolder(stick, target);
    port::Status status;
    // The entry is checked through its parent before any rename; a failing status, or any kind
    // other than a folder, throws.
    if (port::statusAt(parentFd.get(), name, status) != 0 || status.kind != port::Kind::Folder) {
        throw std::runtime_error(shown(stick, folder) + ": not a folder");
    }
    // EEXIST from renameNoReplace means the name is taken, so another is tried. Any other error
    // throws, and NAME_TRIES taken names end in the throw after the loop.
    for (int i = 0; i < NAME_TRIES; ++i) {
        const std::string aside = freeTemporaryName(name, "quern-deleting");
        const int error = stick.renameNoReplace(parentFd.get(), name, targetFd.get(), aside);
        if (error == 0) {
            port::flush(parentFd.get());
            port::flush(targetFd.get());
            return target + "/" + aside;
        }
        if (error != EEXIST) {
            throw failure(shown(stick, folder), "cannot be moved out of the way", error);
        }
    }
    throw std::runtime_error(shown(stick, folder) + ": no free temporary name for it");
}

void removeSetAside(const sim::MemoryStick& stick, std::string_view path) {
    const auto [parent, name] = splitLast(path);
    const HostFd parentFd = openFolder(stick, parent);
    removeTree(parentFd.get(), name);
    port::flush(parentFd.get());
}

void removeFolder(const sim::MemoryStick& stick, std::string_view folder,
                  const std::function<void()>& afterSetAside) {
    // The order matters: removing the folder in place could leave it half emptied under its own
    // name.
    const std::string aside = setAside(stick, folder);
    if (afterSetAside) {
        afterSetAside();
    }
    removeSetAside(stick, aside);
}

std::vector<std::string> finishRemovals(const sim::MemoryStick& stick, std::string_view folder) {
    std::vector<std::string> removed;
    const HostFd parentFd = openFolder(stick, folder);
    // Only folders whose names start with '.' and end in ".quern-deleting" are removed. A name is
    // listed once removeTree has run on it, whether or not all of it went. The parent is flushed
    // only when something was removed.
    for (const auto& entry : stick.listHost(folder).entries) {
        if (entry.folder && entry.name.starts_with('.') &&
            entry.name.ends_with(".quern-deleting")) {
            removeTree(parentFd.get(), entry.name);
            removed.push_back(entry.name);
        }
    }
    if (!removed.empty()) {
        port::flush(parentFd.get());
    }
    return removed;
}

std::vector<std::string> findLeftovers(const sim::MemoryStick& stick) {
    std::vector<std::string> found;
    // Breadth first, two levels of folders below the root, and the emulator's plug-in folders
    // one further: the deepest places a command makes a draft in.
    std::vector<std::string> folders{""};
    const auto visit = [&](const std::string& folder, bool keepFolders) {
        for (const auto& entry : stick.listHost("ms0:/" + folder).entries) {
            const std::string path = folder.empty() ? entry.name : folder + "/" + entry.name;
            if (isUnfinishedName(entry.name)) {
                found.push_back(path);
            } else if (entry.folder && keepFolders) {
                folders.push_back(path);
            }
        }
    };
    for (size_t i = 0; i < folders.size(); ++i) {
        const std::string folder = folders[i];  // copied: visit() grows the list
        // Depth counts levels: "" is 0, "PSP" is 1 and "PSP/SAVEDATA" is 2. Folders at depth 0 and
        // 1 queue their subfolders, so depth 2 is listed but not entered. PSP/PLUGINS is the
        // exception, and its subfolders are listed too. A leftover is never queued.
        const auto depth = std::count(folder.begin(), folder.end(), '/') + !folder.empty();
        visit(folder, depth < 2 || sim::MemoryStick::sameNameIgnoringCase(folder, "PSP/PLUGINS"));
    }
    return found;
}

std::vector<std::string> removeLeftovers(const sim::MemoryStick& stick) {
    std::vector<std::string> removed;
    for (const std::string& path : findLeftovers(stick)) {
        // Each leftover is first removed as a file, and otherwise as a tree. After the flush it
        // counts as removed only if statusAt can no longer find its name.
        const auto [parent, name] = splitLast("ms0:/" + path);
        const HostFd parentFd = openFolder(stick, parent);
        if (port::removeFileAt(parentFd.get(), name) != 0) {
            removeTree(parentFd.get(), name);
        }
        port::flush(parentFd.get());
        port::Status status;
        if (port::statusAt(parentFd.get(), name, status) != 0) {
            removed.push_back(path);
        }
    }
    return removed;
}

void moveFolder(const sim::MemoryStick& stick, std::string_view folder, std::string_view to) {
    const auto [fromParent, asked] = splitLast(folder);
    const auto [toParent, toName] = splitLast(to);
    // The asked name is replaced by the spelling found on the stick, when there is one, so the
    // status check and the rename act on that entry's own name.
    const std::string fromName = spelledOnStick(stick, fromParent, asked).value_or(asked);
    const HostFd source = openFolder(stick, fromParent);
    const HostFd target = openOrMakeFolder(stick, toParent);
    // The folder itself, never a link that stands in its place.
    port::Status status;
    if (port::statusAt(source.get(), fromName, status) != 0 || status.kind != port::Kind::Folder) {
        throw std::runtime_error(shown(stick, folder) + ": not a folder");
    }
    if (const int error = stick.renameNoReplace(source.get(), fromName, target.get(), toName);
        error != 0) {
        throw failure(shown(stick, folder), "cannot be moved to " + shown(stick, to), error);
    }
    port::flush(source.get());
    port::flush(target.get());
}

}  // namespace quern::companion
