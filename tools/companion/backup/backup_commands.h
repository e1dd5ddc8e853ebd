// `quern backup`, `quern restore` and `quern verify`: profiles kept in a ZIP archive on the PC
// and made again from one, in words.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace quern {

struct BackupOptions {
    std::filesystem::path stick;
    std::optional<std::string> target;  // as `quern list` names it; none with `all`
    bool all = false;
    std::filesystem::path output;
    bool force = false;         // replace an existing archive
    bool showProgress = false;  // the error stream is a terminal
    std::string program;        // "quern 0.9.0", for the manifest
};
// Writes the profile (or every listed profile) as one archive. 0 done, 1 failed (no archive is
// left), 2 a command line that cannot be used.
int backupCommand(const BackupOptions& options, std::ostream& out, std::ostream& err);

struct RestoreOptions {
    std::filesystem::path archive;
    std::filesystem::path stick;
    std::optional<std::string> as;  // the restored profile's new name, as typed
    bool showProgress = false;
    std::function<void()> beforePlacing;  // for tests
};
// Makes each profile of the archive a new stored profile. 0 done, 1 refused or failed (no new
// folder is left), 2 a command line that cannot be used.
int restoreCommand(const RestoreOptions& options, std::ostream& out, std::ostream& err);

struct VerifyOptions {
    std::filesystem::path archive;
    bool showProgress = false;
};
// Checks every entry and every byte of the archive against its manifest. 0 whole, 1 not.
int verifyCommand(const VerifyOptions& options, std::ostream& out, std::ostream& err);

// "Note: removed PSP/.SAVEDATA_2.<n>.quern-deleting, left by a removal that was cut short.", a
// line for each leftover a command finished removing.
void noteFinishedRemovals(const std::vector<std::string>& finished, std::ostream& out);

// Shows how far a long copy has come on a terminal: "quern backup: 412 of 1024 MB (40%)",
// rewritten in place a few times a second once the copy is large, and wiped at the end.
class ByteProgress {
  public:
    ByteProgress(std::ostream& err, const char* command, bool shown);
    ~ByteProgress();
    ByteProgress(const ByteProgress&) = delete;
    ByteProgress& operator=(const ByteProgress&) = delete;

    // As the work's progress callback; empty when nothing is to be shown.
    std::function<void(uint64_t, uint64_t)> callback();

  private:
    void show(uint64_t done, uint64_t total);

    std::ostream& err_;
    const char* command_;
    bool shown_;
    int64_t lastShown_ = -1;  // milliseconds of the steady clock
    size_t width_ = 0;
};

}  // namespace quern
