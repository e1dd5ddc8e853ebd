// The simulated console: one object that owns the Memory Stick, the display, the controller,
// the clock, the threads and loader, the trace and the faults, and the scheduler that jumps from
// one event to the next in virtual time. The system operations reach the active console.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "clock.h"
#include "controller.h"
#include "display.h"
#include "faults.h"
#include "loader.h"
#include "memory_stick.h"
#include "power.h"
#include "threads.h"
#include "trace.h"

namespace sim {

class Console {
  public:
    // A console whose ms0:/ is the folder `stickRoot`. It becomes the active console.
    explicit Console(const std::filesystem::path& stickRoot,
                     MemoryStick::ListingOrder order = MemoryStick::ListingOrder::ByName);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The console the system operations reach; aborts when there is none.
    static Console& active();
    static bool hasActive();

    Clock& clock() { return clock_; }
    MemoryStick& stick() { return stick_; }
    Display& display() { return display_; }
    Controller& controller() { return controller_; }
    Threads& threads() { return threads_; }
    Trace& trace() { return trace_; }
    Faults& faults() { return faults_; }
    Power& power() { return power_; }

    // Called as every system operation begins: a sleep whose time has come is taken first,
    // unless the power lock holds it off, and the stick's open files and folders go with it.
    void takeDueSleep();

    // Loader: finds the module's entry points through its export table. False when it has none.
    bool loadModule(const ModuleInfo& info);
    // Takes a module of any form (the module file on the emulated CPU: see guest_module.h).
    void loadModule(std::unique_ptr<LoadedModule> module);
    LoadedModule* module() const { return module_.get(); }
    // Calls module_start now, from the loader's thread; returns its result.
    int startModule(uint32_t argSize = 0, const void* argp = nullptr);
    // Calls module_stop now, or at a virtual time.
    int stopModule();
    void stopModuleAt(uint64_t time);
    // The times module_stop was scheduled for, so that a run can be played again.
    const std::vector<uint64_t>& moduleStopTimes() const { return moduleStopTimes_; }

    // Runs something on the loader's thread at a virtual time.
    void at(uint64_t time, std::function<void()> action);

    // Runs the console until `time`: vertical blanks, timed actions and threads, each in the
    // order of its time (vertical blank first, then timed actions, then threads). A module that
    // has halted (a fault of the module file's CPU) ends the run at once.
    void runUntil(uint64_t time);
    void runFor(uint64_t microseconds) { runUntil(clock_.now() + microseconds); }

    // What the system operations do for time: charged to file operations, and the waits. A wait
    // on a console thread suspends it; a wait called from the PC's own thread runs the console.
    void chargeFileOperation() { clock_.advanceBy(clock_.fileOperationCost()); }
    void delay(uint32_t microseconds);
    void waitForVblank();

  private:
    static Console* active_;

    Clock clock_;
    MemoryStick stick_;
    Display display_;
    Controller controller_;
    Trace trace_;
    Faults faults_;
    Power power_;
    std::unique_ptr<LoadedModule> module_;
    std::multimap<uint64_t, std::function<void()>> timedActions_;
    std::vector<uint64_t> moduleStopTimes_;
    uint64_t nextVblank_ = 1;  // the first vertical blank after time 0
    Threads threads_;          // last: its threads are ended before the rest goes away
};

}  // namespace sim
