// Windows has no signals: Ctrl-C, Ctrl-Break and the closing of the console window reach the
// program as console control events, on a thread of their own. One handler, installed once,
// holds them back while a SignalBlock lives (the program ends as Ctrl-C ends it once the last
// block is gone) or turns them into a request to stop while a StopOnSignals lives. A closed
// window gives the handler a few seconds: a block that outlasts them is cut short by the system,
// which is what the intent record on the stick is for.
#include <windows.h>

#include <mutex>

#include "common/signal_block.h"

namespace quern {

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<bool> stopping{false};

std::mutex blockLock;
int blocks = 0;
bool heldBack = false;

BOOL WINAPI onControl(DWORD) {
    if (stopping) {
        stopRequested = true;
        return TRUE;
    }
    const std::lock_guard<std::mutex> hold(blockLock);
    if (blocks > 0) {
        heldBack = true;
        return TRUE;
    }
    return FALSE;  // the system's own handler ends the program
}

void installOnce() {
    static const bool installed = SetConsoleCtrlHandler(onControl, TRUE) != 0;
    (void)installed;
}

}  // namespace

SignalBlock::SignalBlock() {
    installOnce();
    const std::lock_guard<std::mutex> hold(blockLock);
    ++blocks;
}

SignalBlock::~SignalBlock() {
    bool end = false;
    {
        const std::lock_guard<std::mutex> hold(blockLock);
        end = --blocks == 0 && heldBack;
    }
    if (end) {
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
}

StopOnSignals::StopOnSignals() {
    installOnce();
    stopRequested = false;
    stopping = true;
}

StopOnSignals::~StopOnSignals() {
    stopping = false;
}

const std::atomic<bool>& StopOnSignals::requested() const {
    return stopRequested;
}

}  // namespace quern
