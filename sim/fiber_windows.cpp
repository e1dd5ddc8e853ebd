// The console's threads as the system's fibers: the PC thread that runs the console becomes a
// fiber itself the first time it resumes one, and every switch is SwitchToFiber.
#include <windows.h>

// GetCurrentFiber reads the thread's block through an intrinsic that GCC takes for an empty
// array's first element.
#pragma GCC diagnostic ignored "-Warray-bounds"

#include <cstdio>
#include <cstdlib>

#include "fiber.h"

namespace sim {

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "simulated console: %s\n", what);
    std::abort();
}

}  // namespace

Fiber::Fiber(std::function<void()> body) : body_(std::move(body)) {
    // The stack is reserved, not committed: only the pages a fiber touches cost memory.
    fiber_ = CreateFiberEx(0, STACK_BYTES, FIBER_FLAG_FLOAT_SWITCH, &Fiber::entry, this);
    if (fiber_ == nullptr) {
        fail("no memory for a thread's stack");
    }
}

Fiber::~Fiber() {
    if (started_ && !finished_) {
        fail("a thread was dropped while suspended");
    }
    DeleteFiber(fiber_);
}

void __stdcall Fiber::entry(void* self) {
    auto* fiber = static_cast<Fiber*>(self);
    fiber->body_();
    fiber->finished_ = true;
    SwitchToFiber(fiber->caller_);
    fail("a finished thread was resumed");
}

void Fiber::resume() {
    if (finished_) {
        return;
    }
    started_ = true;
    if (!IsThreadAFiber() && ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH) == nullptr) {
        fail("cannot make the console's thread a fiber");
    }
    caller_ = GetCurrentFiber();
    SwitchToFiber(fiber_);
}

void Fiber::suspend() {
    SwitchToFiber(caller_);
}

}  // namespace sim
