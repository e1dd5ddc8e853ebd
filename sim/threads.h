// The console's threads, run deterministically: one thread runs at a time, each until it
// sleeps, waits for a vertical blank or ends, and the console's scheduler always resumes the
// one whose wake-up comes first (ties by thread id). Each runs on a stack of its own (a fiber)
// on the PC thread that runs the console, so a switch costs no more than a function call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "system_operations.h"

namespace sim {

enum class ThreadState { Created, Ready, Sleeping, WaitingVblank, Ended };

// What a thread runs: the module's entry function on the PC, or the module file's code on the
// emulated CPU. It receives its own copy of the start arguments.
using ThreadBody = std::function<int(uint32_t argSize, void* argp)>;

// How a thread still waiting when the console goes away is ended: its stack unwound by an
// exception (code compiled for the PC), or told through endRequested() so that it returns by
// itself (code on the emulated CPU, whose frames an exception cannot cross).
enum class ThreadEnding { Unwind, Return };

struct ThreadInfo {
    int id;
    std::string name;
    uint64_t entryAddress;  // the entry as the module sees it, for reports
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

    int create(const char* name, ThreadBody body, uint64_t entryAddress, int priority,
               int stackSize, uint32_t attributes, ThreadEnding ending = ThreadEnding::Unwind);
    // Makes a created thread ready at `now`, with its own copy of the arguments.
    int start(int id, uint32_t argSize, const void* argp, uint64_t now);

    // True on a thread of the console, false on the PC's own stack (the loader, a timed action,
    // a test calling in directly).
    bool onConsoleThread() const;
    // On a thread that ends by returning: whether the console has asked it to end.
    bool endRequested() const;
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
    void run(Thread& self);

    std::vector<std::unique_ptr<Thread>> threads_;
    Thread* running_ = nullptr;  // the console thread running now; null: the PC's own stack
};

}  // namespace sim
