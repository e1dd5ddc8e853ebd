// The console's threads, run deterministically: one thread runs at a time, each until it
// sleeps, waits for a vertical blank or ends, and the console's scheduler always resumes the
// one whose wake-up comes first (ties by thread id).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_operations.h"

namespace sim {

enum class ThreadState { Created, Ready, Sleeping, WaitingVblank, Ended };

struct ThreadInfo {
    int id;
    std::string name;
    ThreadEntry entry;
    int priority;
    int stackSize;
    uint32_t attributes;
    ThreadState state = ThreadState::Created;
    uint64_t wakeTime = 0;
    std::optional<int> exitStatus;  // what the entry returned
};

class Threads {
  public:
    Threads();
    ~Threads();  // ends every thread that is still waiting
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

    int create(const char* name, ThreadEntry entry, int priority, int stackSize,
               uint32_t attributes);
    // Makes a created thread ready at `now`, with its own copy of the arguments.
    int start(int id, uint32_t argSize, const void* argp, uint64_t now);

    // True on a thread of the console, false on the PC's own (a test calling in directly).
    bool onConsoleThread() const;
    // Suspends the calling console thread until `wakeTime`, or until the next vertical blank.
    void sleepUntil(uint64_t wakeTime);
    void waitForVblank();

    // The earliest time a thread wants to run, if any does.
    std::optional<uint64_t> nextWake() const;
    // Runs the thread whose wake-up is earliest until it blocks or ends.
    void runNext();
    // Makes every thread waiting for a vertical blank ready at `now`.
    void vblankStarted(uint64_t now);

    const ThreadInfo* find(int id) const;
    std::vector<const ThreadInfo*> all() const;

  private:
    struct Thread;
    Thread* earliest() const;
    void switchTo(Thread& thread);
    void yieldToScheduler(Thread& self);
    static void body(Threads* threads, Thread* self);

    std::vector<std::unique_ptr<Thread>> threads_;
    std::mutex mutex_;
    std::condition_variable baton_;
    Thread* running_ = nullptr;  // the console thread holding the baton; null: the PC's own
};

}  // namespace sim
