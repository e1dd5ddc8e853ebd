/*
 * Turns what goes wrong on an emulated CPU into one GuestFault and stops the run.
 * findMissingInstructions scans the module's code for instruction words the console's CPU lacks,
 * and it must run before attach, because attach hooks only the addresses found by then. attach
 * also adds hooks for unmapped accesses and CPU exceptions to each new CPU. The hooks, and any
 * other caller of raise, all end in raise. raise keeps only the first fault, adds the function at
 * its pc and the system calls noted by noteCall, and turns a bad access into a guard page into a
 * stack overflow. describe renders the kept fault as text.
 */
#include "guest/faults.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "guest/cpus.h"
#include "guest/memory.h"
#include "guest/module_parts.h"
#include "guest/words.h"

namespace sim {

namespace {

// How many system calls noteCall keeps for a fault report; a ninth pushes out the oldest.
constexpr size_t LAST_CALLS_KEPT = 8;

// What an instruction word is, when the console's CPU (MIPS II with a single-precision FPU)
// lacks it: the 64-bit operations, double-precision arithmetic, and ll/sc.
std::optional<std::string> missingInstruction(uint32_t word) {
    // The top six bits are the major opcode. Opcode 0 is decided further by the low six bits and
    // opcode 0x11 by the field in bits 21 to 25; an empty result means the word runs on the
    // console.
    const uint32_t opcode = word >> 26;
    switch (opcode) {
        case 0x18:
        case 0x19:
        case 0x1A:
        case 0x1B:
        case 0x27:
        case 0x2C:
        case 0x2D:
        case 0x34:
        case 0x37:
        case 0x3C:
        case 0x3F:
            return "a 64-bit load, store or addition";
        case 0x35:
        case 0x3D:
            return "a 64-bit floating-point load or store";
        case 0x30:
        case 0x38:
            return "ll/sc";
        case 0x00: {
            constexpr uint32_t SIXTY_FOUR_BIT[] = {0x14, 0x16, 0x17, 0x1C, 0x1D, 0x1E,
                                                   0x1F, 0x2C, 0x2D, 0x2E, 0x2F, 0x38,
                                                   0x3A, 0x3B, 0x3C, 0x3E, 0x3F};
            if (std::find(std::begin(SIXTY_FOUR_BIT), std::end(SIXTY_FOUR_BIT), word & 0x3F) !=
                std::end(SIXTY_FOUR_BIT)) {
                return "a 64-bit integer operation";
            }
            return std::nullopt;
        }
        case 0x11: {
            const uint32_t format = word >> 21 & 0x1F;  // double, long, dmfc1, dmtc1
            if (format == 0x11 || format == 0x15 || format == 0x01 || format == 0x05) {
                return "a double-precision or 64-bit floating-point operation";
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string GuestFault::describe() const {
    // Indexed by the Kind's underlying value, so this list must keep the same order as
    // GuestFault::Kind and hold one entry for each.
    static constexpr const char* KINDS[] = {
        "a load from unmapped memory",
        "a store to unmapped memory",
        "a jump to unmapped memory",
        "a stack overflow",
        "an instruction the console's CPU lacks",
        "a CPU exception",
        "a loop without system calls",
        "a system call given memory the console does not have",
    };
    // Each later part is added only when it is known, giving for example "... in thread T at <pc>
    // (function), address <addr>: detail", then one line per noted system call.
    std::string text = std::string("the module file stopped on ") + KINDS[static_cast<int>(kind)] +
                       " in thread " + thread;
    if (pc) {
        text += " at " + guest::hex(*pc);
    }
    if (!function.empty()) {
        text += " (" + function + ")";
    }
    if (address) {
        text += ", address " + guest::hex(*address);
    }
    if (!detail.empty()) {
        text += ": " + detail;
    }
    if (!lastCalls.empty()) {
        text += "\nlast system calls, oldest first:";
        for (const std::string& call : lastCalls) {
            text += "\n  " + call;
        }
    }
    return text;
}

namespace guest {

void GuestFaults::findMissingInstructions(const uint8_t* moduleMemory) {
    for (const ModuleSection& section : image_.sections) {
        if (section.kind != ModuleSection::Kind::Code) {
            continue;
        }
        // Steps word by word through each code section; `at + 4 <= end` leaves out a trailing
        // part-word. The stub range is skipped, as the stubs stand for the system calls.
        for (uint32_t at = section.address; at + 4 <= section.address + section.size; at += 4) {
            if (at >= image_.stubsBegin && at < image_.stubsEnd) {
                continue;
            }
            uint32_t word = 0;
            // moduleMemory holds the image from image_.base, so `at - base` is the word's offset;
            // memcpy reads it without needing an aligned host pointer.
            std::memcpy(&word, moduleMemory + (at - image_.base), 4);
            if (const auto what = missingInstruction(word)) {
                missingInstructions_.emplace_back(at, *what);
            }
        }
    }
}

void GuestFaults::attach(Cpu& cpu) {
    uc_hook hook;
    // A code hook whose begin and end are both the flagged address fires only there, so the rest
    // of the code runs without a per-instruction hook. `&cpu` is the user data, so the Cpu must
    // keep its address while the engine lives; the hook handle is not kept.
    for (const auto& [address, what] : missingInstructions_) {
        uc_hook_add(cpu.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&onMissing), &cpu, address,
                    address);
    }
    // Begin 1 and end 0 (begin above end) makes Unicorn apply the hook to every address.
    uc_hook_add(cpu.uc, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&onUnmapped), &cpu, 1,
                0);
    uc_hook_add(cpu.uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&onException), &cpu, 1, 0);
}

void GuestFaults::noteCall(const char* operation, uint32_t returnAddress) {
    // Keeps the operation pointer as given, so the text it points to must outlive the deque.
    lastCalls_.push_back({operation, returnAddress});
    if (lastCalls_.size() > LAST_CALLS_KEPT) {
        lastCalls_.pop_front();
    }
}

void GuestFaults::raise(Cpu& cpu, GuestFault::Kind kind, std::optional<uint32_t> pc,
                        std::optional<uint32_t> address, std::string detail) {
    // Only the first fault counts: once one is kept, a later call returns before building a report
    // or stopping its CPU.
    if (fault_) {
        return;
    }
    GuestFault found{kind, cpu.threadName, pc, address, {}, std::move(detail), {}};
    // On MIPS the return address lies 8 bytes past the call, after the jump and its delay slot, so
    // subtracting 8 names the calling instruction.
    for (const CallSite& site : lastCalls_) {
        found.lastCalls.push_back(std::string(site.operation) + " called from " +
                                  describeAddress(site.returnAddress - 8));
    }
    if (pc) {
        if (const ModuleSymbol* symbol = image_.symbolAt(*pc)) {
            found.function = symbol->name;
        }
    }
    // A bad load or store inside a stack's guard page is reported as that thread's stack overflow
    // instead, with the stack's size and owner as the detail.
    if (address && (kind == GuestFault::Kind::BadLoad || kind == GuestFault::Kind::BadStore)) {
        if (const Stack* stack = memory_.stackGuardedAt(*address)) {
            found.kind = GuestFault::Kind::StackOverflow;
            found.detail = "below the " + std::to_string(stack->size) + "-byte stack of thread " +
                           stack->owner;
        }
    }
    fault_ = std::move(found);
    // Makes the current emulation run return, so the caller finds the fault afterwards through
    // fault().
    uc_emu_stop(cpu.uc);
}

std::string GuestFaults::describeAddress(uint32_t address) const {
    const ModuleSymbol* symbol = image_.symbolAt(address);
    return hex(address) + (symbol ? " (" + symbol->name + ")" : "");
}

bool GuestFaults::onUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t,
                             void* data) {
    auto& cpu = *static_cast<Cpu*>(data);
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED;
    // Any type other than a fetch or a write counts as a load.
    const auto kind = fetch                           ? GuestFault::Kind::BadFetch
                      : type == UC_MEM_WRITE_UNMAPPED ? GuestFault::Kind::BadStore
                                                      : GuestFault::Kind::BadLoad;
    // The CPU reports the start of the block it was running, not the instruction itself.
    const uint32_t pc = fetch ? static_cast<uint32_t>(address) : readRegister(cpu, UC_MIPS_REG_PC);
    cpu.owner->faults.raise(
        cpu, kind, pc, static_cast<uint32_t>(address),
        fetch ? "" : "in the block of instructions that starts at the address given");
    // Returning false tells Unicorn the access was not handled, so the emulation ends with an
    // error as well as the stop raise asked for.
    return false;
}

void GuestFaults::onException(uc_engine*, uint32_t number, void* data) {
    auto& cpu = *static_cast<Cpu*>(data);
    std::string what;
    // Only these exception numbers get a description; any other is reported by its number.
    switch (number) {
        case 12:
        case 13:
            what = "an unaligned load or store";
            break;
        case 19:
            what = "a floating-point instruction (the module is built without one)";
            break;
        case 20:
            what = "an instruction the emulated CPU does not know";
            break;
        default:
            what = "CPU exception " + std::to_string(number);
    }
    // The emulated CPU does not say where; the last system call narrows it down.
    cpu.owner->faults.raise(cpu, GuestFault::Kind::CpuException, std::nullopt, std::nullopt,
                            what + " (somewhere after the last system call below)");
}

void GuestFaults::onMissing(uc_engine*, uint64_t address, uint32_t, void* data) {
    auto& cpu = *static_cast<Cpu*>(data);
    GuestFaults& self = cpu.owner->faults;
    // The hook fires only at flagged addresses, so the entry matching `address` supplies the
    // description.
    for (const auto& [at, what] : self.missingInstructions_) {
        if (at == address) {
            self.raise(cpu, GuestFault::Kind::MissingInstruction, at, std::nullopt, what);
        }
    }
}

}  // namespace guest

}  // namespace sim
