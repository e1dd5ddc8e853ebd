/*
 * Holds the console's threads in creation order and runs them one at a time on fibers: start gives
 * a thread its fiber, runNext switches to the ready or sleeping thread with the earliest wake
 * time, and that thread runs until sleepUntil or waitForVblank suspends it or its body returns.
 * running_ names the thread being run during a switch and is null otherwise. No thread is ever
 * removed, so an id stays its index plus one.
 */
#include "threads.h"

#include <cstring>

#include "fiber.h"

namespace sim {

namespace {

// Thrown into a console thread that is still waiting when the console goes away, so that its
// stack unwinds and its fiber can be freed.
struct ThreadEnded {};

// An id is the index into threads_ plus this, so the third thread made gets 3; start and find
// subtract it back.
constexpr int FIRST_THREAD_ID = 1;

}  // namespace

struct Threads::Thread {
    ThreadInfo info;
    ThreadBody body;
    ThreadEnding endingBy = ThreadEnding::Unwind;
    std::vector<std::byte> arguments;
    std::unique_ptr<Fiber> fiber;  // from the start until it ends
    bool ending = false;
};

Threads::Threads() = default;

Threads::~Threads() {
    for (auto& thread : threads_) {
        // An unstarted fiber has no frames to unwind, so only started ones are resumed, each once
        // with ending set so it unwinds or returns.
        if (thread->fiber && thread->fiber->started()) {
            thread->ending = true;
            switchTo(*thread);
        }
        thread->fiber.reset();
    }
}

int Threads::create(const char* name, ThreadBody body, uint64_t entryAddress, int priority,
                    int stackSize, uint32_t attributes, ThreadEnding ending) {
    auto thread = std::make_unique<Thread>();
    thread->body = std::move(body);
    thread->endingBy = ending;
    thread->info = {FIRST_THREAD_ID + static_cast<int>(threads_.size()),
                    name ? name : "",
                    entryAddress,
                    priority,
                    stackSize,
                    attributes,
                    ThreadState::Created,
                    0,
                    std::nullopt};
    threads_.push_back(std::move(thread));
    return threads_.back()->info.id;
}

int Threads::start(int id, uint32_t argSize, const void* argp, uint64_t now) {
    const int index = id - FIRST_THREAD_ID;
    if (index < 0 || index >= static_cast<int>(threads_.size())) {
        return static_cast<int>(0x80020198);  // unknown thread
    }
    Thread& thread = *threads_[static_cast<size_t>(index)];
    if (thread.info.state != ThreadState::Created) {
        return static_cast<int>(0x800201A4);  // already started
    }
    if (argp != nullptr && argSize > 0) {
        thread.arguments.resize(argSize);
        std::memcpy(thread.arguments.data(), argp, argSize);
    }
    thread.info.state = ThreadState::Ready;
    thread.info.wakeTime = now;
    // The lambda holds a reference to the Thread, which stays put as threads_ grows because the
    // vector owns it through a unique_ptr.
    thread.fiber = std::make_unique<Fiber>([this, &thread] { run(thread); });
    return 0;
}

void Threads::run(Thread& self) {
    try {
        void* argp = self.arguments.empty() ? nullptr : self.arguments.data();
        const int status = self.body(static_cast<uint32_t>(self.arguments.size()), argp);
        // A thread the console ended did not return by itself.
        if (!self.ending) {
            self.info.exitStatus = status;
        }
    } catch (const ThreadEnded&) {
    }
    self.info.state = ThreadState::Ended;
}

bool Threads::onConsoleThread() const {
    return running_ != nullptr;
}

bool Threads::endRequested() const {
    return running_ != nullptr && running_->ending;
}

void Threads::switchTo(Thread& thread) {
    // Set before resuming so the thread's own calls find itself, and cleared once control is back
    // on the PC's stack; a finished fiber is freed right away.
    running_ = &thread;
    thread.fiber->resume();
    running_ = nullptr;
    if (thread.fiber->finished()) {
        thread.fiber.reset();
    }
}

void Threads::yieldToScheduler(Thread& self) {
    self.fiber->suspend();
    // Reached when the scheduler resumes the thread; only an Unwind thread is thrown out here, a
    // Return thread sees endRequested() instead.
    if (self.ending && self.endingBy == ThreadEnding::Unwind) {
        throw ThreadEnded{};
    }
}

void Threads::sleepUntil(uint64_t wakeTime) {
    Thread& self = *running_;
    self.info.state = ThreadState::Sleeping;
    self.info.wakeTime = wakeTime;
    yieldToScheduler(self);
}

void Threads::waitForVblank() {
    Thread& self = *running_;
    self.info.state = ThreadState::WaitingVblank;
    yieldToScheduler(self);
}

Threads::Thread* Threads::earliest() const {
    Thread* best = nullptr;
    for (const auto& thread : threads_) {
        const ThreadState state = thread->info.state;
        // Strict < keeps the first of equal wake times, the lowest id: threads 2 and 4 both waking
        // at 100 give 2.
        if ((state == ThreadState::Ready || state == ThreadState::Sleeping) &&
            (best == nullptr || thread->info.wakeTime < best->info.wakeTime)) {
            best = thread.get();
        }
    }
    return best;
}

std::optional<uint64_t> Threads::nextWake() const {
    const Thread* thread = earliest();
    return thread ? std::optional<uint64_t>(thread->info.wakeTime) : std::nullopt;
}

void Threads::runNext() {
    Thread* thread = earliest();
    if (thread != nullptr) {
        // No wake time is compared with the clock here; the chosen thread is made Ready and run.
        thread->info.state = ThreadState::Ready;
        switchTo(*thread);
    }
}

void Threads::vblankStarted(uint64_t now) {
    for (auto& thread : threads_) {
        if (thread->info.state == ThreadState::WaitingVblank) {
            thread->info.state = ThreadState::Ready;
            thread->info.wakeTime = now;
        }
    }
}

const ThreadInfo* Threads::find(int id) const {
    const int index = id - FIRST_THREAD_ID;
    if (index < 0 || index >= static_cast<int>(threads_.size())) {
        return nullptr;
    }
    return &threads_[static_cast<size_t>(index)]->info;
}

std::vector<const ThreadInfo*> Threads::all() const {
    std::vector<const ThreadInfo*> infos;
    for (const auto& thread : threads_) {
        infos.push_back(&thread->info);
    }
    return infos;
}

}  // namespace sim
