/*
 * Hashes through the Windows BCrypt API: the constructor opens the SHA-256 provider and makes a
 * hash object, update feeds data in parts, and hex finishes the hash. A failed part is remembered
 * in State::failed, so later parts are skipped and hex throws rather than return a digest of
 * partial data.
 */
#include <windows.h>
// bcrypt.h needs windows.h's types first.
#include <bcrypt.h>

#include <stdexcept>

#include "companion/backup/sha256.h"

namespace quern::companion::backup {

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool failed = false;
    // Either handle is still null when the constructor threw partway, so only the ones opened are
    // released.
    ~State() {
        if (hash != nullptr) {
            BCryptDestroyHash(hash);
        }
        if (algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(
            BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::runtime_error("SHA-256 is not available from the system's BCrypt");
    }
}

Sha256::~Sha256() = default;

void Sha256::update(const void* bytes, size_t size) {
    // BCrypt takes at most 4 GiB a call.
    auto* at = static_cast<unsigned char*>(const_cast<void*>(bytes));
    while (size > 0 && !state_->failed) {
        // Parts of at most 1 GiB (0x40000000) keep each length within ULONG; a 2.5 GiB buffer goes
        // as 1, 1 and 0.5 GiB.
        const ULONG part = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        state_->failed = !BCRYPT_SUCCESS(BCryptHashData(state_->hash, at, part, 0));
        at += part;
        size -= part;
    }
}

std::string Sha256::hex() {
    // A SHA-256 digest is 32 bytes, the size BCryptFinishHash is told to fill.
    unsigned char digest[32];
    if (state_->failed ||
        !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) {
        throw std::runtime_error("SHA-256 failed in the system's BCrypt");
    }
    return hexDigits(digest, sizeof digest);
}

}  // namespace quern::companion::backup
