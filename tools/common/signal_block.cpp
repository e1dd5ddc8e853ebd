/*
 * Holds back or catches the signals that end a run. SignalBlock adds four signals to the calling
 * thread's mask and restores the earlier mask when destroyed. StopOnSignals installs a handler
 * that only sets a flag, restoring the earlier handlers when destroyed.
 */
#include "common/signal_block.h"

#include <pthread.h>

#include <initializer_list>

namespace quern {

namespace {

// Set by the handler, which can reach no object.
std::atomic<bool> stopRequested{false};

}  // namespace

SignalBlock::SignalBlock() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&held, signal);
    }
    // Only the calling thread's mask changes.
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalBlock::~SignalBlock() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

StopOnSignals::StopOnSignals() {
    // Cleared so a request from an earlier run does not stop this one.
    stopRequested = false;
    struct sigaction action {};
    action.sa_handler = [](int) { stopRequested = true; };
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < SIGNALS.size(); ++i) {
        ::sigaction(SIGNALS[i], &action, &previous_[i]);
    }
}

StopOnSignals::~StopOnSignals() {
    for (size_t i = 0; i < SIGNALS.size(); ++i) {
        ::sigaction(SIGNALS[i], &previous_[i], nullptr);
    }
}

const std::atomic<bool>& StopOnSignals::requested() const {
    return stopRequested;
}

}  // namespace quern
