// A small Memory Stick in a fresh temporary folder, removed again at the end of the test.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/temporary_folder.h"

namespace testing_support {

// The whole content of a file; empty when it cannot be read.
std::string fileText(const std::filesystem::path& path);

class TempStick {
  public:
    const std::filesystem::path& root() const { return folder_.path(); }
    std::filesystem::path path(std::string_view relative) const { return root() / relative; }

    // Makes a folder (and its parents) below the root, e.g. "PSP/SAVEDATA".
    void folder(std::string_view relative) const;
    // Writes a file below the root, making its folders.
    void file(std::string_view relative, std::string_view content) const;
    // A save-data folder under PSP/ with a marker file that identifies its contents, and
    // optionally a settings file.
    void saveFolder(std::string_view name, std::string_view settings = {}) const;
    std::string read(std::string_view relative) const;
    bool exists(std::string_view relative) const;

    // Every file below the root by relative path, with its content: compare two snapshots to
    // show that nothing was lost, merged or overwritten.
    std::map<std::string, std::string> snapshot() const;
    // The names directly under PSP/, sorted.
    std::vector<std::string> pspFolders() const;

  private:
    quern::TemporaryFolder folder_{"quern-stick-"};
};

}  // namespace testing_support
