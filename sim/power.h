// The console's power and its USB port, as a program sees them: the USB driver's state, asked
// for by a program that must not write while a PC has the Memory Stick, and the power lock that
// holds off a sleep. Both are timelines of virtual time, so that a run can be played again.
//
// A sleep suspends and resumes the console at once, as far as a program can tell: every file and
// folder it had open on the Memory Stick is gone, and the stick, mounted afresh, answers nothing
// for a while. A sleep asked for while a lock is held waits until the last lock is let go.
#pragma once

#include <cstdint>
#include <map>
#include <set>

namespace sim {

class Power {
  public:
    // What sceUsbGetState answers while the USB library is not loaded, as in most games.
    static constexpr int ERROR_LIBRARY_NOT_LINKED = static_cast<int>(0x8002013A);
    // The driver's state with USB mass storage on: a PC may have the stick's file system mounted.
    static constexpr int USB_STORAGE_ACTIVE = 0x200;
    // How long the stick answers nothing after a resume, while it is mounted again.
    static constexpr uint64_t REMOUNT_US = 1'000'000;

    enum class Usb { NotLoaded, Off, StorageOn };

    // From `time` on, the USB library and its mass storage are in `state` (NotLoaded at first).
    void setUsb(uint64_t time, Usb state);
    int usbStateAt(uint64_t time) const;
    const std::map<uint64_t, Usb>& usbTimeline() const { return usb_; }

    // A sleep asked for at `time` (the power switch, or the battery running low).
    void requestSleepAt(uint64_t time);
    const std::set<uint64_t>& sleepRequests() const { return requests_; }

    // The lock: each lock is let go by one unlock. 0, or a negative error for an unlock without
    // a lock.
    int lock();
    int unlock();
    int lockCount() const { return locks_; }

    // Takes every sleep asked for by `now` unless a lock holds it off: true when one was taken
    // (the caller then drops the stick's open files and folders).
    bool sleepDue(uint64_t now);
    // True while the stick, mounted afresh after a sleep, answers nothing.
    bool stickRemounting(uint64_t now) const { return now < remountedAt_; }
    int sleepsTaken() const { return sleepsTaken_; }

  private:
    std::map<uint64_t, Usb> usb_;
    std::set<uint64_t> requests_;  // every request, to play the run again
    std::set<uint64_t> pending_;   // requests whose time has not come
    bool waiting_ = false;         // a request whose time came waits for the lock to go
    int locks_ = 0;
    uint64_t remountedAt_ = 0;
    int sleepsTaken_ = 0;
};

}  // namespace sim
