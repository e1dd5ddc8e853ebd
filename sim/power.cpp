/*
 * Sets and queries Power's timelines: USB changes are keyed by time and looked up as the latest
 * one in force, while sleep requests wait in pending until sleepDue finds them due and no lock
 * held.
 */
#include "power.h"

#include "faults.h"

namespace sim {

void Power::setUsb(uint64_t time, Usb state) {
    usb_[time] = state;
}

int Power::usbStateAt(uint64_t time) const {
    // upper_bound finds the first change after `time`, so stepping back gives the one in force;
    // with changes at 10 and 50, time 50 reads the change at 50.
    auto change = usb_.upper_bound(time);
    const Usb state = change == usb_.begin() ? Usb::NotLoaded : (--change)->second;
    switch (state) {
        case Usb::NotLoaded:
            return ERROR_LIBRARY_NOT_LINKED;
        case Usb::Off:
            return 0;
        case Usb::StorageOn:
            return USB_STORAGE_ACTIVE;
    }
    return ERROR_LIBRARY_NOT_LINKED;
}

void Power::requestSleepAt(uint64_t time) {
    requests_.insert(time);
    pending_.insert(time);
}

int Power::lock() {
    ++locks_;
    return 0;
}

int Power::unlock() {
    if (locks_ == 0) {
        return ERROR_INVALID;
    }
    --locks_;
    return 0;
}

bool Power::sleepDue(uint64_t now) {
    // Several requests falling due together make only one sleep.
    while (!pending_.empty() && *pending_.begin() <= now) {
        pending_.erase(pending_.begin());
        waiting_ = true;
    }
    if (!waiting_ || locks_ > 0) {
        return false;
    }
    waiting_ = false;
    ++sleepsTaken_;
    remountedAt_ = now + REMOUNT_US;
    return true;
}

}  // namespace sim
