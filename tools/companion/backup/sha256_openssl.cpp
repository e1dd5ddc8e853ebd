/*
 * Hashes with OpenSSL's EVP interface: the constructor makes a context and starts SHA-256 on it,
 * update feeds bytes in, and hex finishes the digest and turns it into digits. The unique_ptr's
 * deleter frees the context even when the constructor throws.
 */
#include <openssl/evp.h>

#include <stdexcept>

#include "companion/backup/sha256.h"

namespace quern::companion::backup {

struct Sha256::State {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available from the system's libcrypto");
    }
}

Sha256::~Sha256() = default;

void Sha256::update(const void* bytes, size_t size) {
    EVP_DigestUpdate(state_->context.get(), bytes, size);
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_DigestFinal_ex sets size to the digest length, 32 bytes for SHA-256, so hexDigits gives
    // 64 digits.
    EVP_DigestFinal_ex(state_->context.get(), digest, &size);
    return hexDigits(digest, size);
}

}  // namespace quern::companion::backup
