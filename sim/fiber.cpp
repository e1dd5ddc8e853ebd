#include "fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define QUERN_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUERN_FIBER_ASAN 1
#endif
#endif

#if defined(QUERN_FIBER_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {

namespace {

// Before a switch: the stack about to run. A null `fakeStack` says the stack being left is done.
void startSwitch([[maybe_unused]] void** fakeStack, [[maybe_unused]] const void* bottom,
                 [[maybe_unused]] size_t bytes) {
#if defined(QUERN_FIBER_ASAN)
    __sanitizer_start_switch_fiber(fakeStack, bottom, bytes);
#endif
}

// After a switch, on the stack that now runs: the stack it came from.
void finishSwitch([[maybe_unused]] void* fakeStack, [[maybe_unused]] const void** bottom,
                  [[maybe_unused]] size_t* bytes) {
#if defined(QUERN_FIBER_ASAN)
    __sanitizer_finish_switch_fiber(fakeStack, bottom, bytes);
#endif
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "simulated console: %s\n", what);
    std::abort();
}

}  // namespace

Fiber::Fiber(std::function<void()> body) : body_(std::move(body)) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mappingBytes_ = STACK_BYTES + page;
    mapping_ = mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping_ == MAP_FAILED) {
        fail("no memory for a thread's stack");
    }
    // A thread that overruns its stack faults here instead of writing over other memory.
    mprotect(mapping_, page, PROT_NONE);
    if (getcontext(&context_) != 0) {
        fail("cannot make a thread's context");
    }
    stack_ = static_cast<char*>(mapping_) + page;
    context_.uc_stack.ss_sp = stack_;
    context_.uc_stack.ss_size = STACK_BYTES;
    context_.uc_link = nullptr;
    // makecontext passes int arguments only: the fiber's address goes in two halves.
    const auto self = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
    makecontext(&context_, reinterpret_cast<void (*)()>(&Fiber::entry), 2,
                static_cast<unsigned>(self >> 32), static_cast<unsigned>(self & 0xFFFFFFFFu));
}

Fiber::~Fiber() {
    if (started_ && !finished_) {
        fail("a thread was dropped while suspended");
    }
#if defined(QUERN_FIBER_ASAN)
    // Its frames left their poison behind; memory mapped here later must not inherit it.
    ASAN_UNPOISON_MEMORY_REGION(mapping_, mappingBytes_);
#endif
    munmap(mapping_, mappingBytes_);
}

void Fiber::entry(unsigned high, unsigned low) {
    auto* self =
        reinterpret_cast<Fiber*>(static_cast<uintptr_t>(static_cast<uint64_t>(high) << 32 | low));
    finishSwitch(nullptr, &self->callerStack_, &self->callerStackBytes_);
    self->body_();
    self->finished_ = true;
    // This stack is done: its frames of returned-from calls can go.
    startSwitch(nullptr, self->callerStack_, self->callerStackBytes_);
    setcontext(&self->caller_);
    fail("a finished thread was resumed");
}

void Fiber::resume() {
    if (finished_) {
        return;
    }
    started_ = true;
    startSwitch(&callerFakeStack_, stack_, STACK_BYTES);
    swapcontext(&caller_, &context_);
    finishSwitch(callerFakeStack_, nullptr, nullptr);
}

void Fiber::suspend() {
    startSwitch(&fiberFakeStack_, callerStack_, callerStackBytes_);
    swapcontext(&context_, &caller_);
    // The caller of resume() may be deeper or shallower on its stack than last time.
    finishSwitch(fiberFakeStack_, &callerStack_, &callerStackBytes_);
}

}  // namespace sim
