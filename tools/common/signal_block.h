// Holding back the signals that would stop the program half-way through something that must be
// whole: a switch of the stick's folders, or an output file taking its name.
#pragma once

#include <signal.h>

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
    sigset_t previous_;
};

}  // namespace quern
