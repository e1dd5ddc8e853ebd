// A function run on a stack of its own, switched to and from on the calling PC thread: the
// console's threads take turns on one PC thread, at the cost of a function call rather than a
// hand-over through the kernel. AddressSanitizer is told of every switch, so that it checks each
// stack as the stack it is. On Linux the switches are ucontext's (fiber.cpp); on Windows the
// system's own fibers (fiber_windows.cpp).
#pragma once

#ifndef _WIN32
#include <ucontext.h>
#endif

#include <cstddef>
#include <functional>

namespace sim {

class Fiber {
  public:
    // Room for the module's code compiled for the PC with the sanitizers, or for the emulated
    // CPU's own frames, and the simulated console's calls below either. Reserved, not committed:
    // only the pages a fiber touches cost memory.
    static constexpr size_t STACK_BYTES = 4 * 1024 * 1024;

    explicit Fiber(std::function<void()> body);
    // Frees the stack. A fiber suspended part-way must have been brought to its end first.
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Runs the body, from its start or from where it suspended, until it suspends again or
    // returns. Called from outside any fiber.
    void resume();
    // Called by the body: back to the caller of resume().
    void suspend();

    bool started() const { return started_; }
    bool finished() const { return finished_; }

  private:
    std::function<void()> body_;
    bool started_ = false;
    bool finished_ = false;
#ifdef _WIN32
    static void __stdcall entry(void* self);

    void* fiber_ = nullptr;   // the system's fiber running the body
    void* caller_ = nullptr;  // the fiber that called resume()
#else
    static void entry(unsigned high, unsigned low);

    void* mapping_ = nullptr;  // the stack, with an inaccessible guard page at its bottom
    size_t mappingBytes_ = 0;
    void* stack_ = nullptr;  // its usable part, above the guard page
    ucontext_t context_{};
    ucontext_t caller_{};
    // What AddressSanitizer needs to follow the switches: the caller's stack as it last was,
    // and each side's stack of returned-from frames while the other runs.
    const void* callerStack_ = nullptr;
    size_t callerStackBytes_ = 0;
    void* callerFakeStack_ = nullptr;
    void* fiberFakeStack_ = nullptr;
#endif
};

}  // namespace sim
