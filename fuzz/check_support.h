// What both checks need: writing an input onto the stick and collecting the rules it broke.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

namespace fuzz_checks {

inline void writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// One line per broken rule; numbers in hexadecimal.
class Failures {
  public:
    template <typename A, typename B>
    void expectEqual(const char* what, const A& got, const B& expected) {
        if (!(got == expected)) {
            out_ << what << ": got " << std::hex << got << ", expected " << expected << std::dec
                 << "\n";
        }
    }
    void expect(bool holds, const std::string& rule) {
        if (!holds) {
            out_ << rule << "\n";
        }
    }
    std::string text() const { return out_.str(); }

  private:
    std::ostringstream out_;
};

}  // namespace fuzz_checks
