/*
 * Records the failures a test asks for and answers the system calls' checks against them. The
 * registering methods only record. Each on... method matches paths by substring and returns the
 * error to give, or nothing. Open and rename faults count occurrences, so their answers depend on
 * how many checks came before.
 */
#include "faults.h"

#include <algorithm>

namespace sim {

// The count of matching opens starts at zero here, so occurrence 1 means the next matching open.
void Faults::failOpen(std::string pathPart, int occurrence) {
    openFaults_.push_back({std::move(pathPart), occurrence});
}

void Faults::failReadAfter(std::string pathPart, int64_t bytes) {
    readFaults_.push_back({std::move(pathPart), bytes, 0});
}

void Faults::shortReads(std::string pathPart, uint32_t bytes) {
    readFaults_.push_back({std::move(pathPart), -1, bytes});
}

void Faults::failListingOpen(std::string pathPart) {
    listingOpenFaults_.push_back(std::move(pathPart));
}

void Faults::failListingReadAfter(int entries) {
    listingReadLimit_ = entries;
}

// Stored as an absolute rename number: after 3 renames, failRename(2) fails the 5th.
void Faults::failRename(int occurrence) {
    renameFaults_.push_back(renamesSeen_ + occurrence);
}

void Faults::clear() {
    *this = Faults{};
}

// Every matching fault counts this open, even after another has already decided it fails, so each
// fault's own count stays right.
std::optional<int> Faults::onOpen(const std::string& path) {
    bool fails = false;
    for (OpenFault& fault : openFaults_) {
        if (path.find(fault.pathPart) == std::string::npos) {
            continue;
        }
        ++fault.seen;
        if (fault.occurrence == 0 || fault.seen == fault.occurrence) {
            fails = true;
        }
    }
    return fails ? std::optional<int>(ERROR_IO) : std::nullopt;
}

// Faults apply in the order they were added. Each short-read fault narrows `requested`, and later
// faults see the narrowed value. The first fault whose limit the read would pass returns the
// error. Example: position 100, requested 50 and failAfter 120 give 150 > 120, so the read fails.
std::optional<int> Faults::onRead(const std::string& path, int64_t position, uint32_t& requested) {
    for (const ReadFault& fault : readFaults_) {
        if (path.find(fault.pathPart) == std::string::npos) {
            continue;
        }
        if (fault.failAfter >= 0 && position + static_cast<int64_t>(requested) > fault.failAfter) {
            return ERROR_IO;
        }
        if (fault.maxBytes != 0) {
            requested = std::min(requested, fault.maxBytes);
        }
    }
    return std::nullopt;
}

std::optional<int> Faults::onListingOpen(const std::string& path) {
    for (const std::string& part : listingOpenFaults_) {
        if (path.find(part) != std::string::npos) {
            return ERROR_IO;
        }
    }
    return std::nullopt;
}

std::optional<int> Faults::onListingRead(int entriesDelivered) {
    if (listingReadLimit_ && entriesDelivered >= *listingReadLimit_) {
        return ERROR_IO;
    }
    return std::nullopt;
}

std::optional<int> Faults::onRename() {
    ++renamesSeen_;
    const auto hit = std::find(renameFaults_.begin(), renameFaults_.end(), renamesSeen_);
    if (hit == renameFaults_.end()) {
        return std::nullopt;
    }
    renameFaults_.erase(hit);
    return ERROR_IO;
}

std::optional<int> Faults::onCreateThread() const {
    return failThreadCreation_ ? std::optional<int>(ERROR_NO_MEMORY) : std::nullopt;
}

}  // namespace sim
