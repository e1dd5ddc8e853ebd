/*
 * Supplies the module file bytes that are installed or compared, and recognises a module file by
 * parsing it with the simulated console's reader. A file given by path is read with a size cap and
 * accepted only if it loads and its unquoted module name equals this build's own module_info name;
 * otherwise the copy carried in the program is used. sha256Hex hashes with CNG on Windows and
 * OpenSSL elsewhere.
 */
#include "companion/install/module_files.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <cstring>
#include <stdexcept>

#include "common/command_errors.h"
#include "common/regular_file.h"
#include "module_file.h"
#include "runtime/module.h"

namespace quern::install {

namespace {

// The console's loader places a plug-in where it chooses; any address does for reading the file.
constexpr uint32_t READING_BASE = 0x08804000;
// A module file is some tens of kilobytes; far more is not one.
constexpr uint64_t MAX_MODULE_FILE_BYTES = 16 << 20;

// Strips one pair of surrounding double quotes: "\"quern\"" becomes "quern" and "\"\"" becomes
// empty, while a lone quote or a one-sided quote is returned unchanged.
std::string unquoted(std::string name) {
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        return name.substr(1, name.size() - 2);
    }
    return name;
}

// Reads module_info.name only up to its first NUL or the end of the array, so a name that fills
// the whole field is still read within bounds.
std::string ourName() {
    return unquoted(
        std::string(module_info.name, strnlen(module_info.name, sizeof module_info.name)));
}

}  // namespace

std::string sha256Hex(std::span<const uint8_t> bytes) {
#ifdef _WIN32
    // Windows' own SHA-256 (CNG): the Windows build has no OpenSSL.
    unsigned char digest[32];
    const unsigned int length = sizeof digest;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The && chain stops at the first failing call and leaves later handles null, so the cleanup
    // below releases only what was opened before any throw.
    const bool done =
        BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
        BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()),
                                      static_cast<ULONG>(bytes.size()), 0)) &&
        BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, length, 0));
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    if (algorithm != nullptr) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    if (!done) {
        throw std::runtime_error("SHA-256 is not available from the system");
    }
#else
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available from the crypto library");
    }
#endif
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    // Each byte gives two digits, high nibble first: 0xA7 becomes "a7", so a 32-byte digest gives
    // 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 0xF];
    }
    return text;
}

ModuleIdentity identifyModule(std::span<const uint8_t> bytes) {
    ModuleIdentity identity;
    // Only ModuleFileError becomes a problem; other exceptions leave the function. On refusal,
    // loads, ours, name and version keep their defaults.
    try {
        const sim::ModuleImage image = sim::readModuleFile(bytes, READING_BASE);
        identity.loads = true;
        identity.name = unquoted(image.name);
        identity.version =
            std::to_string(image.versionMajor) + "." + std::to_string(image.versionMinor);
        identity.ours = identity.name == ourName();
    } catch (const sim::ModuleFileError& refused) {
        identity.problem = refused.what();
    }
    return identity;
}

std::vector<uint8_t> moduleToInstall(const std::optional<std::filesystem::path>& given) {
    if (!given) {
        // The carried file is returned without passing through identifyModule.
        const std::span<const uint8_t> carried = carriedModuleFile();
        if (carried.empty()) {
            throw UsageError(
                "this quern was built without the console's cross compiler, so it carries no "
                "module file: give --module quernsteadfold.prx (scripts/module-file makes it)");
        }
        return {carried.begin(), carried.end()};
    }
    std::vector<uint8_t> bytes = readRegularFile(*given, MAX_MODULE_FILE_BYTES, "a module file");
    const ModuleIdentity identity = identifyModule(bytes);
    // loads is tested before ours because a refused file has an empty name, which would otherwise
    // be reported as the wrong module.
    if (!identity.loads) {
        throw std::runtime_error("--module " + given->string() +
                                 ": not a module file the console can load: " + identity.problem);
    }
    if (!identity.ours) {
        throw std::runtime_error("--module " + given->string() + ": the module \"" + identity.name +
                                 "\", not " + ourName());
    }
    return bytes;
}

std::vector<uint8_t> moduleToCompare(const std::optional<std::filesystem::path>& given) {
    if (given) {
        return moduleToInstall(given);
    }
    // Here a missing carried file gives an empty vector, not a UsageError. A given path still
    // passes every check in moduleToInstall and can throw.
    const std::span<const uint8_t> carried = carriedModuleFile();
    return {carried.begin(), carried.end()};
}

}  // namespace quern::install
