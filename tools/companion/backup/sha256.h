// SHA-256 of bytes as they stream past, from the system's own library: OpenSSL's libcrypto on
// Linux (sha256_openssl.cpp), BCrypt on Windows (sha256_windows.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace quern::companion::backup {

class Sha256 {
  public:
    // Throws std::runtime_error when the system offers no SHA-256.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* bytes, size_t size);
    // The digest as 64 lower-case hexadecimal digits; once, after the last update.
    std::string hex();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Bytes as lower-case hexadecimal digits, two a byte.
inline std::string hexDigits(const unsigned char* bytes, size_t size) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0xF];
    }
    return text;
}

}  // namespace quern::companion::backup
