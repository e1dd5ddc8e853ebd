// The program's signals in one place: held back while something must be made whole (a switch
// of the stick's folders, an output file taking its name), or turned into a request to stop
// that a long run looks at between its slices. On Windows the console's Ctrl-C, Ctrl-Break and
// close events stand for the signals (signal_block_windows.cpp).
#pragma once

#include <array>
#include <atomic>

#ifndef _WIN32
#include <signal.h>
#endif

namespace quern {

// Interrupt, terminate, hang-up and quit wait while one lives; one that came meanwhile takes
// effect when it ends.
class SignalBlock {
  public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

  private:
#ifndef _WIN32
    sigset_t previous_;
#endif
};

// While one lives, an interrupt, a request to terminate or a hang-up only sets requested(), so
// that a run ends at its next slice and cleans up; the handlers before are put back after. One
// lives at a time.
class StopOnSignals {
  public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    const std::atomic<bool>& requested() const;

  private:
#ifndef _WIN32
    static constexpr std::array<int, 3> SIGNALS = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> previous_{};
#endif
};

}  // namespace quern
