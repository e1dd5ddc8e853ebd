/*
 * Keeps one active console in a static pointer, set on construction and cleared on destruction,
 * through which the system operations reach it. runUntil steps virtual time from event to event,
 * taking the earliest of the next vertical blank, the first timed action and the next thread wake.
 * Waits from the PC's own thread drive runUntil themselves, while console threads suspend instead.
 */
#include "console.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace sim {

Console* Console::active_ = nullptr;

Console::Console(const std::filesystem::path& stickRoot, MemoryStick::ListingOrder order)
    : stick_(stickRoot, order) {
    // A second console aborts instead of taking over, since the destructor clears active_ whoever
    // holds it.
    if (active_ != nullptr) {
        std::fprintf(stderr, "simulated console: only one console can be active at a time\n");
        std::abort();
    }
    active_ = this;
}

Console::~Console() {
    active_ = nullptr;
}

Console& Console::active() {
    if (active_ == nullptr) {
        std::fprintf(stderr, "simulated console: a system operation was called with no console\n");
        std::abort();
    }
    return *active_;
}

bool Console::hasActive() {
    return active_ != nullptr;
}

bool Console::loadModule(const ModuleInfo& info) {
    const auto entryPoints = findEntryPoints(info);
    // With no entry points module_ is reset, dropping any module loaded before, and false is
    // returned.
    module_ = entryPoints ? std::make_unique<NativeModule>(*entryPoints) : nullptr;
    return module_ != nullptr;
}

void Console::loadModule(std::unique_ptr<LoadedModule> module) {
    module_ = std::move(module);
}

int Console::startModule(uint32_t argSize, const void* argp) {
    return module_ ? module_->start(argSize, argp) : -1;
}

int Console::stopModule() {
    return module_ ? module_->stop(0, nullptr) : -1;
}

void Console::stopModuleAt(uint64_t time) {
    moduleStopTimes_.push_back(time);
    at(time, [this] { stopModule(); });
}

void Console::at(uint64_t time, std::function<void()> action) {
    timedActions_.emplace(time, std::move(action));
}

void Console::runUntil(uint64_t time) {
    // "Never" is the largest time; plain values rather than optionals keep GCC's optimiser
    // from seeing an uninitialised read that cannot happen.
    constexpr uint64_t NEVER = UINT64_MAX;
    for (;;) {
        if (module_ && module_->halted()) {
            return;
        }
        const uint64_t vblank = Display::vblankTime(nextVblank_);
        const uint64_t action = timedActions_.empty() ? NEVER : timedActions_.begin()->first;
        const uint64_t wake = threads_.nextWake().value_or(NEVER);
        // Ties go to the vertical blank, then the action, then threads. With a blank and an action
        // both at 16683 (vblankTime(1)), the blank runs now and the action on the next pass.
        const uint64_t next = std::min({vblank, action, wake});
        if (next > time) {
            break;
        }
        clock_.advanceTo(next);
        if (next == vblank) {
            display_.verticalBlank(nextVblank_, vblank);
            ++nextVblank_;
            threads_.vblankStarted(clock_.now());
        } else if (next == action) {
            auto first = timedActions_.begin();
            // The action is moved out and erased before it runs, so it may itself call at().
            // Actions with equal times run in the order they were added.
            auto run = std::move(first->second);
            timedActions_.erase(first);
            run();
        } else {
            threads_.runNext();
        }
    }
    // Reached only through the break: a halted module returns above with the clock left at its
    // last event.
    clock_.advanceTo(time);
}

void Console::takeDueSleep() {
    if (power_.sleepDue(clock_.now())) {
        stick_.dropHandles();
    }
}

void Console::delay(uint32_t microseconds) {
    const uint64_t wake = clock_.now() + microseconds;
    if (threads_.onConsoleThread()) {
        threads_.sleepUntil(wake);
    } else {
        runUntil(wake);
    }
}

void Console::waitForVblank() {
    if (threads_.onConsoleThread()) {
        threads_.waitForVblank();
    } else {
        // vblankAfter gives the first blank strictly after now, so a wait begun at 16683 lasts
        // until vblankTime(2), which is 33366.
        runUntil(Display::vblankTime(Display::vblankAfter(clock_.now())));
    }
}

}  // namespace sim
