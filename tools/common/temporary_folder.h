// A folder of one's own under the system's temporary folder. Only a header, so that the tests'
// support, which is built for the console's CPU too, uses the same one without the tools'
// libraries.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace quern {

// A fresh folder under the system's temporary folder, removed with everything in it when this
// goes away unless keep() was called.
class TemporaryFolder {
  public:
    // Throws std::runtime_error when the folder cannot be made.
    explicit TemporaryFolder(std::string_view prefix) {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
#ifdef _WIN32
        // No mkdtemp: a folder made under a random name, which fails when the name is taken.
        std::random_device random;
        for (int i = 0; i < 100 && path_.empty(); ++i) {
            const std::filesystem::path candidate =
                base / (std::string(prefix) + std::to_string(random() % 1000000000));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                path_ = candidate;
            }
        }
        if (path_.empty()) {
            throw std::runtime_error("cannot make a temporary folder under " + base.string());
        }
#else
        std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder under " + base.string());
        }
        path_ = pattern;
#endif
    }
    ~TemporaryFolder() {
        if (!keep_) {
            std::error_code error;
            std::filesystem::remove_all(path_, error);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const {
        return path_;
    }
    void keep() {
        keep_ = true;
    }

  private:
    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace quern
