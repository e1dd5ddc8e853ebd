/*
 * Writes output files through a temporary file beside the target. FileDraft's constructor checks
 * what already stands under the name and opens a temporary under a fresh random name; write()
 * appends to it, and commit() flushes and closes it, then gives it the target's name, either
 * replacing or refusing when the name is taken. The destructor removes an uncommitted temporary
 * and closes what the draft opened. writeFileSafely and writeFileSafelyIn wrap one draft for bytes
 * held whole. writeOutput sends "-" to the stream and a character device straight to the device;
 * anything else goes through writeFileSafely with signals held, and checkOutput makes the same
 * refusals early.
 */
#include "common/output_file.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "common/regular_file.h"
#include "common/signal_block.h"
#include "stick_port.h"

namespace fs = std::filesystem;
namespace port = sim::port;

namespace quern {

namespace {

// Names draw from a billion values, so running out of tries needs a hundred clashes in a row.
constexpr int NAME_TRIES = 100;

// Gives "path: what (system text)", e.g. "out.png: cannot be written (Permission denied)".
std::runtime_error failure(const fs::path& file, const std::string& what, int errorNumber) {
    return std::runtime_error(file.string() + ": " + what + " (" + std::strerror(errorNumber) +
                              ")");
}

// Closes the descriptor when it goes out of scope, even when writeAll throws; it is used here for
// a device as well as folders.
struct Folder {
    int fd;
    ~Folder() { port::close(fd); }
};

// The temporary file beside `name` in `folder`, under a fresh name: its name and descriptor.
std::pair<std::string, int> openTemporary(int folder, const std::string& name,
                                          const fs::path& target) {
    // Seeded once a thread: the system's random source can cost tens of microseconds a call,
    // which a run writing every frame would pay for each.
    thread_local std::mt19937 random(std::random_device{}());
    // Only EEXIST leads to another name; any other error ends at once, since a different name
    // would not help.
    for (int i = 0; i < NAME_TRIES; ++i) {
        // For name "a.png" this gives, e.g., ".a.png.123456789.quern-new".
        std::string temporaryName =
            "." + name + "." + std::to_string(random() % 1000000000) + ".quern-new";
        const int fd = port::createAt(folder, temporaryName);
        if (fd >= 0) {
            return {std::move(temporaryName), fd};
        }
        if (errno != EEXIST) {
            throw failure(target, "cannot be written", errno);
        }
    }
    throw std::runtime_error(target.string() + ": no free temporary name beside it");
}

void writeAll(int fd, std::span<const uint8_t> bytes, const fs::path& target) {
    size_t written = 0;
    // Loops because a write may take fewer bytes than offered; a negative count throws, and the
    // owning draft's destructor then removes the temporary.
    while (written < bytes.size()) {
        const long count = port::writeSome(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            throw failure(target, "writing failed part-way; the file is left as it was", errno);
        }
        written += static_cast<size_t>(count);
    }
}

// The temporary file takes `name`, which must still be free.
void placeWithoutReplacing(int folder, const std::string& temporaryName, const std::string& name,
                           const fs::path& target) {
    // The port call returns the error number itself; zero means the temporary already holds the
    // name.
    int error = port::renameNoReplace(folder, temporaryName, folder, name);
    if (error == 0) {
        return;
    }
    // A file system without the no-replace rename: a new link fails as well on a taken name.
    if (error == EINVAL) {
        error = port::linkAt(folder, temporaryName, name);
    }
    // From either the rename or the link, EEXIST means another file took the name between start()
    // and now.
    if (error == EEXIST) {
        throw std::runtime_error(target.string() +
                                 " appeared while it was being written; --force replaces it");
    }
    if (error != 0) {
        throw failure(target, "cannot be put in place", error);
    }
    port::removeFileAt(folder, temporaryName);  // the link holds the file now
}

// Only a regular file is ever replaced: a folder, a link, a device or a FIFO in the target's
// place is someone else's, and --force does not change that.
std::optional<std::string> notReplaceable(const fs::path& target, port::Kind kind) {
    // Only a regular file passes; a folder gets its own message, and every other kind uses
    // fileKind's words, e.g. "x: is a FIFO (named pipe), which is never replaced...".
    if (kind == port::Kind::File) {
        return std::nullopt;
    }
    if (kind == port::Kind::Folder) {
        return target.string() + ": is a folder; give a file name";
    }
    return target.string() + ": is " + fileKind(kind) +
           ", which is never replaced or written through; give the name of a file";
}

// Writes to the character device `output` (/dev/null, a terminal) as it is, never replacing it.
void writeToDevice(const fs::path& output, std::span<const uint8_t> bytes) {
    // No temporary and no rename: the bytes go straight to the device.
    const int fd = port::openDevice(output);
    if (fd < 0) {
        throw failure(output, "cannot be written", errno);
    }
    const Folder device{fd};  // closed at the end
    writeAll(fd, bytes, output);
}

// The kind of what stands at `output` (not following a link); none when nothing does.
std::optional<port::Kind> existingKind(const fs::path& output) {
    port::Status status;
    // Any failure to get the status is taken as nothing standing there.
    if (port::statusOfPath(output, status) != 0) {
        return std::nullopt;
    }
    return status.kind;
}

}  // namespace

void writeFileSafely(const fs::path& target, std::span<const uint8_t> bytes, bool replace,
                     Flush flush, const std::function<void()>& beforePlacing) {
    // If write or commit throws, the draft's destructor removes the temporary and the target stays
    // as it was.
    FileDraft draft(target, replace, flush);
    draft.write(bytes);
    draft.commit(beforePlacing);
}

void writeFileSafelyIn(int folderFd, const std::string& name, const fs::path& target,
                       std::span<const uint8_t> bytes, bool replace, Flush flush,
                       const std::function<void()>& beforePlacing) {
    FileDraft draft(folderFd, name, target, replace, flush);
    draft.write(bytes);
    draft.commit(beforePlacing);
}

// The caller owns folderFd; ownFolder_ stays -1, so the destructor never closes it.
FileDraft::FileDraft(int folderFd, std::string name, fs::path shownAs, bool replace, Flush flush)
    : folderFd_(folderFd),
      name_(std::move(name)),
      shownAs_(std::move(shownAs)),
      replace_(replace),
      flush_(flush) {
    start();
}

void FileDraft::start() {
    port::Status existing;
    // The kind is checked before replace_, so --force never lets a folder or link be replaced; a
    // failed status is taken as a free name.
    if (port::statusAt(folderFd_, name_, existing) == 0) {
        if (const auto refusal = notReplaceable(shownAs_, existing.kind)) {
            throw std::runtime_error(*refusal);
        }
        if (!replace_) {
            throw std::runtime_error(shownAs_.string() + " exists already; --force replaces it");
        }
    }
    // The temporary is opened only once the checks pass, so a refused target leaves no file
    // behind.
    std::tie(temporaryName_, fd_) = openTemporary(folderFd_, name_, shownAs_);
}

FileDraft::FileDraft(const fs::path& target, bool replace, Flush flush)
    : name_(port::utf8Of(target.filename())), shownAs_(target), replace_(replace), flush_(flush) {
    // Made absolute first, so a bare "out.png" gets the current folder as its parent.
    const fs::path folderPath = fs::absolute(target).parent_path();
    // E.g. "frames/" has an empty file name, and "." or ".." names a folder.
    if (name_.empty() || name_ == "." || name_ == "..") {
        throw std::runtime_error(target.string() + ": give a file name");
    }
    ownFolder_ = port::openFolder(folderPath);
    if (ownFolder_ < 0) {
        throw failure(folderPath, "no folder to write the file in", errno);
    }
    folderFd_ = ownFolder_;
    // A destructor does not run when a constructor throws, so the folder opened here must be
    // closed here.
    try {
        start();
    } catch (...) {
        port::close(ownFolder_);
        throw;
    }
}

// The temporary is removed before the folder is closed, because removal goes through folderFd_.
FileDraft::~FileDraft() {
    if (fd_ >= 0) {
        port::close(fd_);
    }
    if (!committed_ && !temporaryName_.empty()) {
        port::removeFileAt(folderFd_, temporaryName_);
    }
    if (ownFolder_ >= 0) {
        port::close(ownFolder_);
    }
}

void FileDraft::write(std::span<const uint8_t> bytes) {
    writeAll(fd_, bytes, shownAs_);
    // Counted only after the whole piece is written.
    written_ += bytes.size();
}

void FileDraft::commit(const std::function<void()>& beforePlacing) {
    // fd_ becomes -1 first, so the destructor never closes it again; if commit throws later,
    // committed_ is still false and the temporary is removed.
    const int fd = std::exchange(fd_, -1);
    // A flush error is kept ahead of a close error, and close still runs after a failed flush.
    int error = flush_ == Flush::ToDisk && port::flush(fd) != 0 ? errno : 0;
    if (port::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        throw failure(shownAs_, "writing failed part-way; the file is left as it was", error);
    }
    // Runs after the file is closed and before the name is taken, e.g. to make the target appear
    // meanwhile.
    if (beforePlacing) {
        beforePlacing();
    }
    if (!replace_) {
        placeWithoutReplacing(folderFd_, temporaryName_, name_, shownAs_);
    } else if (const int refused = port::renameReplacing(folderFd_, temporaryName_, name_);
               refused != 0) {
        throw failure(shownAs_, "cannot be put in place", refused);
    }
    // From here the destructor leaves the name alone, since the temporary name no longer exists.
    committed_ = true;
    if (flush_ == Flush::ToDisk) {
        // Flushing the folder makes the new entry itself reach the disk.
        port::flush(folderFd_);
    }
}

void checkOutput(const fs::path& output, bool force) {
    // "-" and a character device are accepted whatever force says.
    if (output == "-") {
        return;
    }
    if (const auto mode = existingKind(output)) {
        if (*mode == port::Kind::CharacterDevice) {
            return;  // written to as it is
        }
        if (const auto refusal = notReplaceable(output, *mode)) {
            throw std::runtime_error(*refusal);
        }
        if (!force) {
            throw std::runtime_error(output.string() + " exists already; --force replaces it");
        }
    }
    const fs::path folder = fs::absolute(output).parent_path();
    // Only the folder's existence is checked here, not whether it can be written.
    if (!port::isFolder(folder)) {
        throw std::runtime_error(folder.string() + ": no such folder for the file");
    }
}

void writeOutput(const fs::path& output, std::span<const uint8_t> bytes, bool force,
                 std::ostream& out) {
    if (output == "-") {
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            throw std::runtime_error("writing to the standard output failed");
        }
        return;
    }
    // Only a character device is written directly; any other kind goes on to writeFileSafely,
    // whose draft refuses it.
    if (const auto mode = existingKind(output); mode && *mode == port::Kind::CharacterDevice) {
        writeToDevice(output, bytes);
        return;
    }
    // A Ctrl-C waits until the file is whole, or the target untouched.
    const SignalBlock signals;
    // The default flush is ToDisk; the block lasts until return, covering both the write and the
    // rename.
    writeFileSafely(output, bytes, force);
}

}  // namespace quern
