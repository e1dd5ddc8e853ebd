/*
 * Reaches files of a mounted stick one folder at a time through open descriptors, matching names
 * without letter case as the console's FAT does. OpenFolder owns one descriptor. findEntry picks
 * the single case-insensitive match in a folder, openSubfolder opens that match only when it is a
 * folder, and makeSubfolder creates it when absent. readStickFile and folderExists walk from the
 * root with openSubfolder, closing each folder when the next one replaces it.
 */
#include "companion/install/stick_files.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/regular_file.h"
#include "memory_stick.h"

namespace fs = std::filesystem;
namespace port = sim::port;

namespace quern::install {

namespace {

// errno is passed in as a value, so the message shows the error of the call that failed even if a
// later call changes errno.
std::runtime_error failure(const fs::path& path, const std::string& what, int error) {
    return std::runtime_error(path.string() + ": " + what + " (" + std::strerror(error) + ")");
}

// Why an entry that should be a folder cannot be gone through, or none when it is a folder.
std::optional<std::string> notAFolder(port::Kind kind) {
    if (kind == port::Kind::Folder) {
        return std::nullopt;
    }
    if (kind == port::Kind::Link) {
        return "is a symbolic link, which is not followed (FAT has none)";
    }
    // Kinds other than Folder, Link and File are named by fileKind.
    return "is " + (kind == port::Kind::File ? std::string("a file") : fileKind(kind)) +
           ", not a folder";
}

}  // namespace

OpenFolder::~OpenFolder() {
    // fd_ of -1 marks a moved-from object, so only the owner of the descriptor closes it.
    if (fd_ >= 0) {
        port::close(fd_);
    }
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
    // Leaving -1 in the source keeps the descriptor from being closed twice.
    other.fd_ = -1;
}

OpenFolder openRoot(const fs::path& root) {
    const int fd = port::openFolder(root);
    if (fd < 0) {
        // A root that does not exist gets a plain message instead of the strerror form.
        if (errno == ENOENT) {
            throw std::runtime_error(root.string() + ": no such folder");
        }
        throw failure(root, "cannot be opened as a folder", errno);
    }
    return OpenFolder(fd, root);
}

std::optional<FolderEntry> findEntry(const OpenFolder& folder, std::string_view name) {
    int error = 0;
    std::vector<std::string> names = port::listNames(folder.fd(), error);
    if (error != 0) {
        throw failure(folder.path(), "the folder cannot be read", error);
    }
    std::vector<std::string> found;
    for (std::string& candidate : names) {
        // Every name matching without case is collected, not just the first, so two spellings of
        // one name are found and refused.
        if (sim::MemoryStick::sameNameIgnoringCase(candidate, name)) {
            found.push_back(std::move(candidate));
        }
    }
    if (found.empty()) {
        return std::nullopt;
    }
    if (found.size() > 1) {
        throw std::runtime_error((folder.path() / found[0]).string() + " and " + found[1] +
                                 " differ only in letter case: the console's FAT cannot hold "
                                 "both; keep one");
    }
    port::Status status;
    // The entry's kind is read for the entry itself, so a link is reported as Link and never
    // followed.
    if (port::statusAt(folder.fd(), found[0], status) != 0) {
        throw failure(folder.path() / found[0], "cannot be read", errno);
    }
    return FolderEntry{found[0], status.kind};
}

std::optional<OpenFolder> openSubfolder(const OpenFolder& parent, std::string_view name) {
    const auto entry = findEntry(parent, name);
    if (!entry) {
        return std::nullopt;
    }
    const fs::path path = parent.path() / entry->name;
    if (const auto problem = notAFolder(entry->kind)) {
        throw std::runtime_error(path.string() + ": " + *problem);
    }
    const int fd = port::openAt(parent.fd(), entry->name, port::OpenAs::Folder);
    if (fd < 0) {
        throw failure(path, "the folder cannot be opened", errno);
    }
    return OpenFolder(fd, path);
}

OpenFolder makeSubfolder(const OpenFolder& parent, std::string_view name) {
    if (auto found = openSubfolder(parent, name)) {
        return std::move(*found);
    }
    const std::string spelled(name);
    // EEXIST is tolerated: a folder that appears between the lookup and the make is opened instead
    // of being failed on.
    if (port::makeFolderAt(parent.fd(), spelled) != 0 && errno != EEXIST) {
        throw failure(parent.path() / spelled, "the folder cannot be made", errno);
    }
    // Reopening through openSubfolder checks the made folder exactly as a found one. If it still
    // cannot be found, this throws rather than returning nothing.
    port::flush(parent.fd());
    auto made = openSubfolder(parent, name);
    if (!made) {
        throw std::runtime_error((parent.path() / spelled).string() +
                                 ": the folder was made but is not there");
    }
    return std::move(*made);
}

std::string StickFile::path() const {
    std::string path;
    for (const std::string& folder : folders) {
        path += folder + "/";
    }
    return path + name;
}

StickFile readStickFile(const OpenFolder& root, const std::vector<std::string>& folders,
                        const std::string& name, uint64_t maxBytes, std::string_view noun) {
    StickFile file;
    file.folders = folders;
    file.name = name;
    try {
        std::optional<OpenFolder> current;
        for (size_t i = 0; i < folders.size(); ++i) {
            auto next = openSubfolder(current ? *current : root, folders[i]);
            if (!next) {
                return file;
            }
            // Each folder name takes the PC's spelling as it is found. From the first missing
            // folder on, the given spelling stays: {"seplugins"} found as "SEPLUGINS" gives the
            // path "SEPLUGINS/...".
            file.folders[i] = next->path().filename().string();
            current.emplace(std::move(*next));
        }
        const OpenFolder& folder = current ? *current : root;
        const auto entry = findEntry(folder, name);
        if (!entry) {
            return file;
        }
        file.name = entry->name;
        file.exists = true;
        file.bytes = readRegularFileIn(folder.fd(), entry->name, folder.path() / entry->name,
                                       maxBytes, noun);
    } catch (const std::runtime_error& refused) {
        file.exists = true;
        file.problem = refused.what();
    }
    return file;
}

bool folderExists(const OpenFolder& root, const std::vector<std::string>& folders) {
    try {
        std::optional<OpenFolder> current;
        for (const std::string& name : folders) {
            auto next = openSubfolder(current ? *current : root, name);
            if (!next) {
                return false;
            }
            current.emplace(std::move(*next));
        }
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace quern::install
