// The parts of the module file on the emulated CPU, owned together by its GuestModule: the
// memory map, the observer (the profiler, when asked for), the faults, the system calls and the
// CPUs with their threads. Each part reaches the others through this record.
#pragma once

#include <memory>

#include "guest/cpus.h"
#include "guest/faults.h"
#include "guest/memory.h"
#include "guest/observer.h"
#include "guest/profiler.h"
#include "guest/system_calls.h"
#include "guest_module.h"

namespace sim {

struct GuestModule::Impl {
    Impl(Console& theConsole, ModuleImage moduleImage, GuestOptions guestOptions);

    Console& console;
    ModuleImage image;
    GuestOptions options;
    // Declared in the order they are made; the CPUs, made last, close first.
    guest::GuestMemory memory;
    std::unique_ptr<guest::GuestObserver> observer;  // watches nothing unless profiling
    guest::GuestProfiler* profiler = nullptr;        // the observer, when profiling
    guest::GuestFaults faults;
    guest::GuestSystemCalls systemCalls;
    guest::GuestCpus cpus;
};

}  // namespace sim
