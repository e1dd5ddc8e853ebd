// A profile as one ZIP archive and back: written entry by entry, streamed, with its manifest,
// and read as untrusted input, every entry checked before anything is made. Past 500 lines as
// the writer and the reader share the archive's rules (names FAT takes, sizes, checksums), which
// apart would be written twice.
#include "companion/backup/backup_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/clock_text.h"
#include "common/regular_file.h"
#include "companion/backup/sha256.h"
#include "companion/drawn_text.h"
#include "companion/folder_copy.h"

namespace fs = std::filesystem;

namespace quern::companion::backup {

namespace {

// Files are read and written a block at a time, so that memory does not grow with a profile. A
// block that stays in the CPU's cache between the read, the checksums and the write is several
// times cheaper to write than a larger one (1 MiB writes cost four times the system time of
// 256 KiB ones on the PC of docs/benchmarks.md).
constexpr size_t BLOCK = 256 << 10;

// Names in an archive are UTF-8; on Linux libarchive converts them through the thread's locale,
// which in a program started under the C locale knows only ASCII, so this thread uses UTF-8 while
// one lives. On Windows libarchive converts them with the system's own functions, whatever the
// locale.
#ifdef _WIN32
class Utf8Locale {};
#else
// If C.UTF-8 cannot be made, nothing changes and libarchive uses whatever locale the thread
// already had.
class Utf8Locale {
  public:
    Utf8Locale() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
        if (utf8_ != nullptr) {
            // uselocale affects only the calling thread; the locale it replaces is kept so that it
            // can be put back.
            previous_ = ::uselocale(utf8_);
        }
    }
    // The previous locale is restored before freeing, since a locale still in use by the thread
    // must not be freed.
    ~Utf8Locale() {
        if (utf8_ != nullptr) {
            ::uselocale(previous_);
            ::freelocale(utf8_);
        }
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

  private:
    locale_t utf8_;
    // LC_GLOBAL_LOCALE is the value uselocale returns when the thread had no locale of its own,
    // and is valid to restore.
    locale_t previous_ = LC_GLOBAL_LOCALE;
};
#endif

// Deleters for unique_ptr, so libarchive objects are freed on every path out, throws included.
struct ArchiveFree {
    void operator()(archive* a) const { archive_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// ---- Writing ------------------------------------------------------------------------------

// libarchive's ZIP writer, its bytes going into a FileDraft.
class ZipWriter {
  public:
    // The archive is set up as stored ZIP (no compression) with UTF-8 header names.
    // bytes_per_block 0 passes bytes straight to the callback without padding them to blocks.
    // `this` is the callback's client data, so the object must not move while the archive is open.
    explicit ZipWriter(FileDraft& output) : output_(output), archive_(archive_write_new()) {
        archive* a = archive_.get();
        if (a == nullptr || archive_write_set_format_zip(a) != ARCHIVE_OK ||
            archive_write_zip_set_compression_store(a) != ARCHIVE_OK ||
            archive_write_set_options(a, "zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
            archive_write_set_bytes_per_block(a, 0) != ARCHIVE_OK ||
            archive_write_open2(a, this, nullptr, &ZipWriter::write, nullptr, nullptr) !=
                ARCHIVE_OK) {
            fail("cannot be started as a ZIP archive");
        }
    }

    // Folders get mode 0755 and files 0644. For a file, `size` must be the exact byte count that
    // data() then writes; for a folder it is 0.
    void header(const std::string& path, mode_t type, uint64_t size, const timespec& modified) {
        const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), path.c_str());
        archive_entry_set_filetype(entry.get(), type);
        archive_entry_set_perm(entry.get(), type == AE_IFDIR ? 0755 : 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
        archive_entry_set_mtime(entry.get(), modified.tv_sec, modified.tv_nsec);
        if (archive_write_header(archive_.get(), entry.get()) != ARCHIVE_OK) {
            fail("cannot take " + printable(path));
        }
    }
    void data(const void* bytes, size_t size) {
        // archive_write_data returns the count it took; anything short, including a negative
        // error, fails.
        if (archive_write_data(archive_.get(), bytes, size) != static_cast<la_ssize_t>(size)) {
            fail("cannot be written");
        }
    }
    void close() {
        if (archive_write_close(archive_.get()) != ARCHIVE_OK) {
            fail("cannot be finished");
        }
    }

  private:
    // An exception must not cross libarchive's C code, so it is caught and kept in error_.
    // Returning -1 makes libarchive report a failure, and fail then rethrows the kept exception
    // instead of libarchive's text, so the FileDraft's own message reaches the user.
    static la_ssize_t write(archive*, void* self, const void* bytes, size_t size) {
        auto* writer = static_cast<ZipWriter*>(self);
        try {
            writer->output_.write({static_cast<const uint8_t*>(bytes), size});
            return static_cast<la_ssize_t>(size);
        } catch (...) {
            writer->error_ = std::current_exception();
            return -1;
        }
    }
    [[noreturn]] void fail(const std::string& what) {
        if (error_) {
            std::rethrow_exception(error_);
        }
        // Otherwise libarchive's own error text, when there is one, is appended in parentheses to
        // the draft's shown path.
        const char* detail = archive_.get() ? archive_error_string(archive_.get()) : nullptr;
        throw std::runtime_error(output_.shownAs().string() + ": " + what +
                                 (detail ? " (" + std::string(detail) + ")" : ""));
    }

    Utf8Locale locale_;  // first: in force for as long as the archive
    FileDraft& output_;
    ArchivePtr archive_;
    // Set only by the write callback; non-empty means the output, not libarchive, failed.
    std::exception_ptr error_;
};

// The keys written here are the ones parseManifest reads back; renaming one on either side makes
// every archive unreadable to the other.
nlohmann::json manifestJson(const Manifest& manifest) {
    nlohmann::json profiles = nlohmann::json::array();
    for (const ManifestProfile& profile : manifest.profiles) {
        nlohmann::json files = nlohmann::json::array();
        for (const ManifestFile& file : profile.files) {
            files.push_back({{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}});
        }
        profiles.push_back({{"folder", profile.folder},
                            {"name", profile.name},
                            {"active", profile.active},
                            {"folders", profile.folders},
                            {"files", std::move(files)}});
    }
    return {{"format", FORMAT},
            {"program", manifest.program},
            {"made", manifest.made},
            {"profiles", std::move(profiles)}};
}

// The bytes a profile's chosen entries hold, for the progress.
uint64_t bytesToCopy(const sim::MemoryStick& stick, const ProfileSource& source) {
    // With `only` empty this is the whole profile folder, otherwise the sum of each named
    // top-level entry. It serves only as the progress total.
    const std::string folder = "ms0:/PSP/" + source.folder;
    if (source.only.empty()) {
        return summarizeFolder(stick, folder).bytes;
    }
    uint64_t bytes = 0;
    for (const std::string& name : source.only) {
        bytes += summarizeFolder(stick, folder + "/" + name).bytes;
    }
    return bytes;
}

timespec modifiedTime(const sim::port::Status& status) {
    // The port's seconds and nanoseconds, narrowed into the timespec that libarchive takes.
    return {static_cast<time_t>(status.modifiedSeconds),
            static_cast<long>(status.modifiedNanoseconds)};
}

timespec modifiedOf(const sim::MemoryStick& stick, const std::string& stickPath) {
    // substr(5) below drops the "ms0:/" prefix for the message, so "ms0:/PSP/SAVEDATA_1" is shown
    // as "<root>/PSP/SAVEDATA_1".
    const sim::HostFd fd(stick.openHost(stickPath, sim::port::OpenAs::Folder).fd);
    sim::port::Status status;
    if (!fd.valid() || sim::port::statusOf(fd.get(), status) != 0) {
        throw std::runtime_error(stick.root().string() + "/" + stickPath.substr(5) +
                                 ": cannot be opened as a folder");
    }
    return modifiedTime(status);
}

// ---- Reading ------------------------------------------------------------------------------

// libarchive's ZIP reader over the archive's descriptor, from its start, read through the
// stick's port (on Windows a descriptor is the port's own, not the C library's). The central
// directory is what is read (the seekable reader), so each entry is seen once, as the directory
// lists it.
class ZipReader {
  public:
    // The size is taken once, for seeks from the end and for skips. Each reader keeps its own
    // position_ and reads with readAt at that position, so check and read can each build a reader
    // over the same descriptor and start from offset 0.
    ZipReader(int fd, const fs::path& shown)
        : shown_(shown), fd_(fd), block_(BLOCK), archive_(archive_read_new()) {
        sim::port::Status status;
        if (sim::port::statusOf(fd, status) != 0) {
            throw std::runtime_error(shown.string() + ": cannot be read (" + std::strerror(errno) +
                                     ")");
        }
        size_ = status.size;
        archive* a = archive_.get();
        // The seekable ZIP reader needs read, seek and skip callbacks, all of which use `this` as
        // client data; it locates the central directory by seeking from the end.
        if (a == nullptr || archive_read_support_format_zip_seekable(a) != ARCHIVE_OK ||
            archive_read_set_callback_data(a, this) != ARCHIVE_OK ||
            archive_read_set_read_callback(a, &ZipReader::read) != ARCHIVE_OK ||
            archive_read_set_seek_callback(a, &ZipReader::seek) != ARCHIVE_OK ||
            archive_read_set_skip_callback(a, &ZipReader::skip) != ARCHIVE_OK ||
            archive_read_open1(a) != ARCHIVE_OK) {
            throw std::runtime_error(shown.string() + ": not a ZIP archive this program can read" +
                                     detail());
        }
    }
    archive* get() const { return archive_.get(); }
    // The next entry; none at the end.
    archive_entry* next() {
        archive_entry* entry = nullptr;
        const int result = archive_read_next_header(archive_.get(), &entry);
        if (result == ARCHIVE_EOF) {
            return nullptr;
        }
        if (result != ARCHIVE_OK) {
            throw std::runtime_error(shown_.string() + ": damaged, or not a ZIP archive" +
                                     detail());
        }
        return entry;
    }
    std::string detail() const {
        const char* text = archive_.get() ? archive_error_string(archive_.get()) : nullptr;
        return text ? " (" + std::string(text) + ")" : "";
    }

  private:
    // Reads up to one block at position_ and advances by what was read; 0 means the end. The
    // buffer handed back is overwritten by the next call.
    static la_ssize_t read(archive* a, void* self, const void** buffer) {
        auto* reader = static_cast<ZipReader*>(self);
        const long got = sim::port::readAt(reader->fd_, reader->block_.data(),
                                           reader->block_.size(), reader->position_);
        if (got < 0) {
            archive_set_error(a, errno, "%s", std::strerror(errno));
            return -1;
        }
        reader->position_ += static_cast<uint64_t>(got);
        *buffer = reader->block_.data();
        return got;
    }
    // whence picks the base: 0, position_, or size_ for SEEK_END. For example, offset -22 from the
    // end of a 1000-byte file gives 978. A target before 0 is refused.
    static la_int64_t seek(archive* a, void* self, la_int64_t offset, int whence) {
        auto* reader = static_cast<ZipReader*>(self);
        const int64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<int64_t>(reader->position_)
                                                  : static_cast<int64_t>(reader->size_);
        if (offset < -base) {
            archive_set_error(a, EINVAL, "a seek before the start of the file");
            return ARCHIVE_FATAL;
        }
        reader->position_ = static_cast<uint64_t>(base + offset);
        return static_cast<la_int64_t>(reader->position_);
    }
    // A skip never goes past the end and returns the count actually skipped: asking for 500 with
    // 200 bytes left skips 200.
    static la_int64_t skip(archive*, void* self, la_int64_t request) {
        auto* reader = static_cast<ZipReader*>(self);
        const uint64_t left =
            reader->size_ > reader->position_ ? reader->size_ - reader->position_ : 0;
        const uint64_t skipped = std::min<uint64_t>(left, static_cast<uint64_t>(request));
        reader->position_ += skipped;
        return static_cast<la_int64_t>(skipped);
    }

    Utf8Locale locale_;  // first: in force for as long as the archive
    // A reference: the path must outlive the reader. It is the ArchiveFile's path_ in both check
    // and read.
    const fs::path& shown_;
    int fd_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    // One block of BLOCK bytes, reused by every read callback.
    std::vector<uint8_t> block_;
    ArchivePtr archive_;
};

// An entry's name as UTF-8; none when it has none libarchive can give.
std::optional<std::string> entryName(archive_entry* entry) {
    // The UTF-8 form is tried first; failing that, the name as stored.
    if (const char* name = archive_entry_pathname_utf8(entry)) {
        return name;
    }
    if (const char* name = archive_entry_pathname(entry)) {
        return name;
    }
    return std::nullopt;
}

// Only A–Z are folded, so the duplicate checks catch names that differ only in the case of ASCII
// letters.
std::string asciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return text;
}

// Why `path` ("SAVEDATA_1/GAME/DATA.BIN") cannot be made on the stick below its folder as it is.
std::optional<std::string> pathProblem(std::string_view path) {
    // Each slash-separated name is checked in turn. "A//B" and "A/" give an empty name, "x/../y"
    // is refused, and each name must pass fatNameProblem. "SAVEDATA_1/GAME" loops twice and
    // returns none.
    if (path.empty()) {
        return "an empty name";
    }
    if (path.front() == '/') {
        return "an absolute path, which would reach outside the folder it is restored into";
    }
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        // For the last name, find gives npos, and substr with that count takes the rest of the
        // path.
        const std::string_view name = path.substr(start, slash - start);
        if (name.empty()) {
            return "an empty name in its path";
        }
        if (name == "." || name == "..") {
            return "\"" + std::string(name) +
                   "\" in its path, which would reach outside the folder it is restored into";
        }
        if (const auto problem = fatNameProblem(name)) {
            return problem;
        }
        if (slash == std::string_view::npos) {
            return std::nullopt;
        }
        start = slash + 1;
    }
}

// Used only in refusal messages; any type without a case here is reported generically.
std::string kindOfEntry(mode_t type) {
    switch (type) {
        case AE_IFLNK:
            return "a symbolic link";
        case AE_IFCHR:
            return "a character device";
        case AE_IFBLK:
            return "a block device";
        case AE_IFIFO:
            return "a FIFO (named pipe)";
        case AE_IFSOCK:
            return "a socket";
        default:
            return "neither a file nor a folder";
    }
}

// What the manifest says a path is: its profile index, whether it is a folder, which file of that
// profile it is, and its path inside the profile folder ("" for the profile folder itself). `seen`
// is set once check meets the path in the archive.
struct Expected {
    size_t profile = 0;
    bool folder = false;
    size_t file = 0;
    std::string inside;
    bool seen = false;
};

// Parse errors and missing or mistyped fields each become one runtime_error naming `where`. The
// checks after them catch what JSON types cannot: at least one profile, a folder that is a single
// name, sizes within MAX_FILE_BYTES, and a SHA-256 of exactly 64 lowercase hex digits.
Manifest parseManifest(const std::string& text, const std::string& where) {
    const auto damaged = [&](const std::string& what) {
        return std::runtime_error(where + ": " + what);
    };
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const std::exception& bad) {
        throw damaged(std::string("not JSON (") + bad.what() + ")");
    }
    Manifest manifest;
    try {
        if (json.at("format") != FORMAT) {
            throw damaged("a manifest of another format (" + printable(json.at("format").dump()) +
                          "), not \"" + FORMAT + "\"");
        }
        manifest.program = json.at("program").get<std::string>();
        manifest.made = json.at("made").get<std::string>();
        for (const auto& item : json.at("profiles")) {
            ManifestProfile profile;
            profile.folder = item.at("folder").get<std::string>();
            profile.name = item.at("name").get<std::string>();
            profile.active = item.at("active").get<bool>();
            profile.folders = item.at("folders").get<std::vector<std::string>>();
            for (const auto& file : item.at("files")) {
                profile.files.push_back({file.at("path").get<std::string>(),
                                         file.at("size").get<uint64_t>(),
                                         file.at("sha256").get<std::string>()});
            }
            manifest.profiles.push_back(std::move(profile));
        }
    } catch (const nlohmann::json::exception& bad) {
        throw damaged(std::string("a damaged manifest (") + bad.what() + ")");
    }
    if (manifest.profiles.empty()) {
        throw damaged("a manifest of no profile");
    }
    for (const ManifestProfile& profile : manifest.profiles) {
        if (profile.folder.find('/') != std::string::npos) {
            throw damaged("the manifest's folder \"" + printable(profile.folder) +
                          "\" is not one name");
        }
        for (const ManifestFile& file : profile.files) {
            if (file.size > MAX_FILE_BYTES) {
                throw damaged("the manifest gives " + printable(file.path) + " " +
                              std::to_string(file.size) +
                              " bytes, more than a FAT file can hold (4 GiB - 1)");
            }
            if (file.sha256.size() != 64 ||
                file.sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
                throw damaged("the manifest's SHA-256 of " + printable(file.path) +
                              " is not 64 hexadecimal digits");
            }
        }
    }
    return manifest;
}

// Every path the manifest names, each with what it is; throws at a name given twice, a path a
// stick cannot hold, or a path whose folder the manifest does not list.
std::map<std::string, Expected> expectedPaths(const Manifest& manifest, const std::string& where) {
    std::map<std::string, Expected> expected;
    std::map<std::string, std::string> folded;
    // Each path gets the same pathProblem and case-folding checks as the archive's entries in
    // check, so the manifest cannot name anything the archive could not hold.
    const auto add = [&](const std::string& path, Expected what) {
        if (const auto problem = pathProblem(path)) {
            throw std::runtime_error(where + ": the manifest names \"" + printable(path) +
                                     "\": " + *problem);
        }
        const auto [at, added] = folded.emplace(asciiLower(path), path);
        if (!added) {
            throw std::runtime_error(where + ": the manifest names \"" + printable(path) + "\"" +
                                     (at->second == path ? " twice"
                                                         : " and \"" + printable(at->second) +
                                                               "\", which differ only in letter "
                                                               "case"));
        }
        // The parent of each path must already have been added, so a profile's `folders` must list
        // a parent before its children.
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos && !expected.contains(path.substr(0, slash))) {
            throw std::runtime_error(where + ": the manifest names \"" + printable(path) +
                                     "\" but not its folder");
        }
        expected.emplace(path, std::move(what));
    };
    for (size_t p = 0; p < manifest.profiles.size(); ++p) {
        const ManifestProfile& profile = manifest.profiles[p];
        // The profile's own folder, with `inside` empty.
        add(profile.folder, {p, true, 0, "", false});
        for (const std::string& folder : profile.folders) {
            add(profile.folder + "/" + folder, {p, true, 0, folder, false});
        }
        for (size_t f = 0; f < profile.files.size(); ++f) {
            add(profile.folder + "/" + profile.files[f].path,
                {p, false, f, profile.files[f].path, false});
        }
    }
    return expected;
}

}  // namespace

// Sums the manifest's stated sizes in 64 bits; it is used for the free-space check and as the
// progress total.
uint64_t ManifestProfile::bytes() const {
    uint64_t total = 0;
    for (const ManifestFile& file : files) {
        total += file.size;
    }
    return total;
}

uint64_t Manifest::bytes() const {
    uint64_t total = 0;
    for (const ManifestProfile& profile : profiles) {
        total += profile.bytes();
    }
    return total;
}

size_t Manifest::files() const {
    size_t total = 0;
    for (const ManifestProfile& profile : profiles) {
        total += profile.files.size();
    }
    return total;
}

// Lengths are counted in bytes, not characters: a name of 100 three-byte UTF-8 characters is 300
// bytes and is refused. Control bytes and the nine characters FAT refuses are checked next, then
// whether the name is valid UTF-8.
std::optional<std::string> fatNameProblem(std::string_view name) {
    if (name.size() > 255) {
        return "a name of " + std::to_string(name.size()) + " bytes; FAT holds at most 255";
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return "a control character in a name, which FAT refuses";
        }
        // c is never NUL here, since bytes below 0x20 have already returned, so strchr cannot
        // match the terminator of its own string.
        if (std::strchr("\"*/:<>?\\|", c) != nullptr) {
            return std::string("the character ") + c + " in a name, which FAT refuses";
        }
    }
    if (!decodeUtf8(name)) {
        return "a name that is not UTF-8 text";
    }
    return std::nullopt;
}

// Every source is walked first to get the progress total. Then each profile's folder entry, its
// folders and its files are written as walkFolder gives them, filtered by `only`. The manifest
// comes last: it is built while the files are read, so it holds the sizes and checksums of the
// bytes actually written.
Manifest writeArchive(const sim::MemoryStick& stick, std::span<const ProfileSource> profiles,
                      FileDraft& output, const std::string& program, const Progress& progress) {
    uint64_t total = 0;
    for (const ProfileSource& source : profiles) {
        total += bytesToCopy(stick, source);
    }
    // The time of making, in UTC; the ZIP entries themselves keep the stick's modification times.
    Manifest manifest{program, nowAs("%Y-%m-%dT%H:%M:%SZ", Zone::Utc), {}};
    ZipWriter zip(output);
    std::vector<char> block(BLOCK);
    uint64_t done = 0;
    for (const ProfileSource& source : profiles) {
        ManifestProfile profile{source.folder, source.name, source.active, {}, {}};
        const std::string folder = "ms0:/PSP/" + source.folder;
        // The profile folder's own entry has no data and carries the folder's modification time.
        zip.header(source.folder, AE_IFDIR, 0, modifiedOf(stick, folder));
        walkFolder(stick, folder, [&](const WalkedEntry& entry) {
            // The first name of the path: for "GAME/DATA.BIN" it is "GAME". With `only` set,
            // everything outside the named top-level entries is skipped, their contents too, since
            // those share the same first name.
            const std::string top = entry.path.substr(0, entry.path.find('/'));
            if (!source.only.empty() &&
                std::find(source.only.begin(), source.only.end(), top) == source.only.end()) {
                return;
            }
            const std::string where =
                stick.root().string() + "/PSP/" + source.folder + "/" + entry.path;
            // Refused before any header is written for the entry.
            if (!decodeUtf8(entry.path)) {
                throw std::runtime_error(printable(where) +
                                         ": a name that is not UTF-8 text, which the archive's "
                                         "manifest cannot hold");
            }
            const std::string path = source.folder + "/" + entry.path;
            if (entry.status.kind == sim::port::Kind::Folder) {
                zip.header(path, AE_IFDIR, 0, modifiedTime(entry.status));
                profile.folders.push_back(entry.path);
                return;
            }
            const uint64_t size = entry.status.size;
            // The header states the size from the status, so exactly that many bytes must follow.
            zip.header(path, AE_IFREG, size, modifiedTime(entry.status));
            Sha256 sha;
            // Each read asks for at most `left` bytes, so a file that grew is not read past its
            // stated size; a read of 0 before the end means the file shrank.
            for (uint64_t left = size; left > 0;) {
                const size_t count =
                    readFully(entry.fd, block.data(), std::min<uint64_t>(left, BLOCK), where);
                if (count == 0) {
                    throw std::runtime_error(where + ": changed while it was read (shorter)");
                }
                sha.update(block.data(), count);
                zip.data(block.data(), count);
                left -= count;
                done += count;
                if (progress) {
                    progress(done, total);
                }
            }
            // One more byte after the stated size shows that the file grew while it was read, and
            // the whole backup is refused.
            if (readFully(entry.fd, block.data(), 1, where) != 0) {
                throw std::runtime_error(where + ": changed while it was read (longer)");
            }
            profile.files.push_back({entry.path, size, sha.hex()});
        });
        manifest.profiles.push_back(std::move(profile));
    }
    // The manifest is indented by one space per level and ends with a newline.
    const std::string text = manifestJson(manifest).dump(1) + "\n";
    // The manifest entry's time is now, split into whole seconds and the nanoseconds left over:
    // 12.25 s since the epoch gives tv_sec 12 and tv_nsec 250000000.
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    timespec now{};
    now.tv_sec = static_cast<time_t>(seconds.count());
    now.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
    zip.header(MANIFEST_NAME, AE_IFREG, text.size(), now);
    zip.data(text.data(), text.size());
    // Closing writes the ZIP's central directory; only then can the draft be committed.
    zip.close();
    return manifest;
}

ArchiveFile::ArchiveFile(fs::path path) : path_(std::move(path)) {
    // Opened without waiting, so that a FIFO in its place is named rather than waited on.
    fd_ = sim::HostFd(sim::port::openFile(path_));
    // fd_ stays open for the object's whole life; check and read each build their own ZipReader
    // over it.
    if (!fd_.valid()) {
        throw std::runtime_error(
            path_.string() + ": " +
            (errno == ENOENT ? std::string("no such file")
                             : "cannot be opened (" + std::string(std::strerror(errno)) + ")"));
    }
    sim::port::Status status;
    if (sim::port::statusOf(fd_.get(), status) != 0) {
        throw std::runtime_error(path_.string() + ": cannot be read (" + std::strerror(errno) +
                                 ")");
    }
    // Only a regular file is accepted, so a folder or device named as the archive is refused here.
    if (status.kind != sim::port::Kind::File) {
        throw std::runtime_error(path_.string() + ": is " + fileKind(status.kind) +
                                 ", not a backup archive");
    }
}

// The first pass checks every entry's header and writes nothing; only the manifest's data is read.
// The entries' data is read later by read, against the result returned here.
CheckedArchive ArchiveFile::check() const {
    const std::string where = path_.string();
    const auto refused = [&](const std::string& entry, const std::string& why) {
        return std::runtime_error(where + ": entry \"" + printable(entry) + "\": " + why);
    };
    ZipReader zip(fd_.get(), path_);
    std::optional<std::string> manifestText;
    std::vector<ArchiveEntry> entries;
    std::map<std::string, std::string> folded;  // every name by its letters without case
    while (archive_entry* entry = zip.next()) {
        // The entry count is bounded before any other work on an entry, so an archive listing vast
        // numbers of entries is refused early.
        if (entries.size() >= MAX_ENTRIES) {
            throw std::runtime_error(where + ": more than " + std::to_string(MAX_ENTRIES) +
                                     " entries, far more than a Memory Stick holds");
        }
        const auto name = entryName(entry);
        if (!name) {
            throw std::runtime_error(where + ": an entry whose name cannot be read");
        }
        std::string path = *name;
        const mode_t type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) != nullptr) {
            throw refused(path, "a hard link; a backup holds only files and folders");
        }
        // The symlink test also catches an entry whose type says regular but which carries a link
        // target.
        if (archive_entry_symlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR)) {
            throw refused(path, kindOfEntry(archive_entry_symlink(entry) ? AE_IFLNK : type) +
                                    "; a backup holds only files and folders");
        }
        if (archive_entry_is_encrypted(entry)) {
            throw refused(path, "encrypted; a backup is not");
        }
        const bool folder = type == AE_IFDIR;
        // ZIP stores folder names with a trailing "/", dropped here so that "SAVEDATA_1/GAME/"
        // matches the manifest's "SAVEDATA_1/GAME".
        if (folder && path.ends_with('/')) {
            path.pop_back();
        }
        if (const auto problem = pathProblem(path)) {
            throw refused(path, *problem);
        }
        // Exact repeats and names that differ only in letter case are both refused, since FAT
        // would put them in one place.
        if (const auto [at, added] = folded.emplace(asciiLower(path), path); !added) {
            throw refused(path, at->second == path
                                    ? "given twice"
                                    : "differs from \"" + printable(at->second) +
                                          "\" only in letter case; FAT cannot hold both");
        }
        // The zero and empty members are filled in below, once the manifest is known.
        ArchiveEntry checked{path, folder, 0, archive_entry_mtime(entry), 0, {}, 0};
        if (!folder) {
            // The size must be known now, since it is compared with the manifest before any data
            // is read.
            if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0) {
                throw refused(path, "its size is not given");
            }
            checked.size = static_cast<uint64_t>(archive_entry_size(entry));
            if (checked.size > MAX_FILE_BYTES) {
                throw refused(path, std::to_string(checked.size) +
                                        " bytes, more than a FAT file can hold (4 GiB - 1)");
            }
        }
        // The manifest may sit anywhere in the archive, and the writer puts it last. Its data is
        // read now, bounded by MAX_MANIFEST_BYTES, and it is kept out of `entries`.
        if (path == MANIFEST_NAME) {
            if (folder || checked.size > MAX_MANIFEST_BYTES) {
                throw refused(path, "not a manifest this program writes");
            }
            // The buffer is sized exactly to the stated size, and a short read is refused.
            std::string text(checked.size, '\0');
            if (archive_read_data(zip.get(), text.data(), text.size()) !=
                static_cast<la_ssize_t>(text.size())) {
                throw refused(path, "cannot be read" + zip.detail());
            }
            manifestText = std::move(text);
            continue;
        }
        entries.push_back(std::move(checked));
    }
    if (!manifestText) {
        throw std::runtime_error(where + ": has no " + MANIFEST_NAME +
                                 ", so it is not a backup made by quern");
    }
    CheckedArchive result{parseManifest(*manifestText, where + ": " + MANIFEST_NAME), {}};
    std::map<std::string, Expected> expected =
        expectedPaths(result.manifest, where + ": " + MANIFEST_NAME);
    // Each archived entry must be in the manifest, of the same kind and, for a file, of the same
    // size. Matched entries take the manifest's profile index, path inside and file index.
    for (ArchiveEntry& entry : entries) {
        const auto found = expected.find(entry.path);
        if (found == expected.end()) {
            throw refused(entry.path, "not in the manifest");
        }
        Expected& what = found->second;
        if (what.folder != entry.folder) {
            throw refused(entry.path, entry.folder ? "a folder where the manifest has a file"
                                                   : "a file where the manifest has a folder");
        }
        if (!entry.folder) {
            const uint64_t size = result.manifest.profiles[what.profile].files[what.file].size;
            if (entry.size != size) {
                throw refused(entry.path, std::to_string(entry.size) +
                                              " bytes where the manifest says " +
                                              std::to_string(size));
            }
        }
        entry.profile = what.profile;
        entry.inside = what.inside;
        entry.file = what.file;
        what.seen = true;
    }
    // Every manifest path must also appear in the archive; together with the duplicate checks, the
    // archive and the manifest then name the same set.
    for (const auto& [path, what] : expected) {
        if (!what.seen) {
            throw std::runtime_error(where + ": \"" + printable(path) +
                                     "\" is in the manifest but not in the archive");
        }
    }
    result.entries = std::move(entries);
    return result;
}

// The second pass uses a fresh reader, and entries must arrive in the order check recorded; any
// difference means the file changed between the passes. The sink receives bytes before the file's
// SHA-256 is proven, so restore depends on its drafts not being placed until read returns.
void ArchiveFile::read(const CheckedArchive& checked, ArchiveSink& sink,
                       const Progress& progress) const {
    const std::string where = path_.string();
    const auto refused = [&](const std::string& entry, const std::string& why) {
        return std::runtime_error(where + ": entry \"" + printable(entry) + "\": " + why);
    };
    ZipReader zip(fd_.get(), path_);
    const uint64_t total = checked.manifest.bytes();
    uint64_t done = 0;
    size_t index = 0;
    while (archive_entry* entry = zip.next()) {
        // A name check could read is expected here; if none comes, the empty string fails the
        // comparison below.
        std::string path = entryName(entry).value_or("");
        if (archive_entry_filetype(entry) == AE_IFDIR && path.ends_with('/')) {
            path.pop_back();
        }
        if (path == MANIFEST_NAME) {
            continue;
        }
        if (index >= checked.entries.size() || checked.entries[index].path != path) {
            throw std::runtime_error(where + ": changed while it was read");
        }
        const ArchiveEntry& expected = checked.entries[index++];
        if (expected.folder) {
            sink.folder(expected);
            continue;
        }
        const ManifestFile& file = checked.manifest.profiles[expected.profile].files[expected.file];
        sink.beginFile(expected);
        Sha256 sha;
        uint64_t count = 0;
        for (;;) {
            const void* bytes = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int result = archive_read_data_block(zip.get(), &bytes, &size, &offset);
            if (result == ARCHIVE_EOF) {
                break;
            }
            if (result != ARCHIVE_OK) {
                throw refused(path, "cannot be read" + zip.detail());
            }
            // Blocks must be contiguous: a block that starts anywhere but right after the bytes
            // already seen is refused, e.g. count 4096 with offset 8192.
            if (offset != static_cast<la_int64_t>(count)) {
                throw refused(path, "its data has a gap");
            }
            // Written as file.size - count, which cannot underflow because count never exceeds
            // file.size here, while count + size could overflow.
            if (size > file.size - count) {
                throw refused(path, "holds more than the " + std::to_string(file.size) +
                                        " bytes the manifest says");
            }
            sha.update(bytes, size);
            sink.data({static_cast<const uint8_t*>(bytes), size});
            count += size;
            done += size;
            if (progress) {
                progress(done, total);
            }
        }
        // Catches data shorter than the manifest says; longer data was already refused inside the
        // loop.
        if (count != file.size) {
            throw refused(path, "holds " + std::to_string(count) + " bytes, not the " +
                                    std::to_string(file.size) + " the manifest says");
        }
        // The checksum is compared only after the whole file, so a damaged file's bytes have
        // already reached the sink by then.
        if (sha.hex() != file.sha256) {
            throw refused(path,
                          "its SHA-256 differs from the manifest's: the file was damaged "
                          "or changed after the backup");
        }
        // endFile is reached only once the size and checksum both match.
        sink.endFile(expected);
    }
    // If some entries that check saw did not come on this pass, the archive changed in between.
    if (index != checked.entries.size()) {
        throw std::runtime_error(where + ": changed while it was read");
    }
}

}  // namespace quern::companion::backup
