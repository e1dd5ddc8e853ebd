// A backup archive: one ZIP file, written and read with libarchive, holding profile folders as
// they are on the stick (each under its own folder name, entries stored, not compressed: save
// data is mostly encrypted or packed already) and, last, a manifest that says what each profile
// held: every folder, every file with its size and SHA-256, the program and the time.
//
// An archive may come from anywhere, so reading one believes nothing: every entry is a plain file
// or folder under a name a FAT stick can hold, given once, agreeing with the manifest, within the
// bounds below; every byte is counted and every file's SHA-256 compared as it streams past. Work
// only: what is found is thrown or returned, never printed.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/output_file.h"
#include "host_fd.h"
#include "memory_stick.h"

namespace quern::companion::backup {

// The manifest's name at the archive's root, and the format it declares.
constexpr const char* MANIFEST_NAME = "quern-backup.json";
constexpr const char* FORMAT = "quern-backup 1";

// The bounds an archive is held to. No file of a FAT stick is larger than 4 GiB - 1 bytes; a
// stick full of profiles holds tens of thousands of files, not millions; a manifest is about a
// hundred bytes a file.
constexpr uint64_t MAX_FILE_BYTES = 0xFFFFFFFFull;
constexpr size_t MAX_ENTRIES = 200000;
constexpr uint64_t MAX_MANIFEST_BYTES = 64ull << 20;

struct ManifestFile {
    std::string path;  // below the profile's folder: "ULUS10041DATA00/PARAM.SFO"
    uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

struct ManifestProfile {
    std::string folder;                // the folder on the stick and in the archive: "SAVEDATA_1"
    std::string name;                  // the profile's name as the console draws it, UTF-8
    bool active = false;               // it was the active save data
    std::vector<std::string> folders;  // every folder below `folder`, parents first
    std::vector<ManifestFile> files;
    uint64_t bytes() const;
};

struct Manifest {
    std::string program;  // "quern 0.9.0"
    std::string made;     // UTC, "2026-12-13T11:05:12Z"
    std::vector<ManifestProfile> profiles;
    uint64_t bytes() const;
    size_t files() const;
};

// Told how many of the bytes to copy are done, as they stream.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// One profile to put into an archive.
struct ProfileSource {
    std::string folder;  // directly under PSP/: "SAVEDATA_1"
    std::string name;    // as the console draws it, UTF-8
    bool active = false;
    // When not empty, only these entries directly under the folder (and what they hold) go in.
    std::vector<std::string> only;
};

// Writes profile folders of `stick` as one archive into `output` (not committed: the caller
// does that once this returns) and gives its manifest. Nothing is followed that is not a plain
// file or folder: a link, a FIFO or a device stops it, named. A file that changes size while it
// is read stops it too. Throws std::runtime_error naming what failed.
Manifest writeArchive(const sim::MemoryStick& stick, std::span<const ProfileSource> profiles,
                      FileDraft& output, const std::string& program, const Progress& progress = {});

// One entry of a checked archive.
struct ArchiveEntry {
    std::string path;  // as in the archive, without a folder's trailing '/'
    bool folder = false;
    uint64_t size = 0;
    std::time_t modified = 0;
    size_t profile = 0;  // index in the manifest's profiles
    std::string inside;  // below the profile's folder; empty for the profile's folder itself
    size_t file = 0;     // a file's index in its profile's files
};

struct CheckedArchive {
    Manifest manifest;
    std::vector<ArchiveEntry> entries;  // in the archive's order, the manifest left out
};

// What reading an archive's files does with them, entry by entry, in the archive's order.
class ArchiveSink {
  public:
    virtual ~ArchiveSink() = default;
    virtual void folder(const ArchiveEntry& entry) = 0;
    virtual void beginFile(const ArchiveEntry& entry) = 0;
    virtual void data(std::span<const uint8_t> bytes) = 0;
    // The file's bytes were all there, no more, with the manifest's SHA-256.
    virtual void endFile(const ArchiveEntry& entry) = 0;
};

// An archive file a person named, open for as long as this lives. Throws std::runtime_error
// naming it when it is missing, not a regular file (a FIFO is never waited on) or unreadable.
class ArchiveFile {
  public:
    explicit ArchiveFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // Reads every entry's header and the manifest, and checks them all against each other and
    // the bounds. Throws std::runtime_error naming the archive, the entry and what is wrong.
    CheckedArchive check() const;
    // Streams every file of `checked` into `sink`, counting bytes and comparing SHA-256s; throws
    // naming the entry at the first that differs from what check() found or the manifest says.
    void read(const CheckedArchive& checked, ArchiveSink& sink,
              const Progress& progress = {}) const;

  private:
    std::filesystem::path path_;
    sim::HostFd fd_;
};

// Why FAT could not hold `name` (one name of a path) as it is; none when it can.
std::optional<std::string> fatNameProblem(std::string_view name);

}  // namespace quern::companion::backup
