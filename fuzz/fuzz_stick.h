// What a fuzz target keeps for the whole process: a small Memory Stick in a temporary folder
// and the one simulated console over it. Made at the first input, removed at exit.
#pragma once

#include <cstdio>
#include <string>

#include "console.h"
#include "temp_stick.h"

namespace fuzz_checks {

struct FuzzStick {
    testing_support::TempStick stick;
    sim::Console console{stick.root()};

    static FuzzStick& get() {
        static FuzzStick instance;
        return instance;
    }
};

// Stops the fuzzer on the input that broke a rule, saying which.
inline void trapOnFailure(const std::string& failures) {
    if (!failures.empty()) {
        std::fprintf(stderr, "rule broken:\n%s", failures.c_str());
        __builtin_trap();
    }
}

}  // namespace fuzz_checks
