#include "module_runs.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "profiles/profile_table.h"
#include "runtime/module.h"

namespace testing_support {

namespace {

std::string describeValues(const std::vector<sim::TraceValue>& values) {
    return sim::argumentsJson(values);
}

std::string describeCall(const sim::TraceRecord& record) {
    return std::string(sim::callName(record.call)) + describeValues(record.values) + " = " +
           std::to_string(record.result) + " at " + std::to_string(record.time) + " us";
}

bool sameValue(const sim::TraceValue& a, const sim::TraceValue& b) {
    if (a.kind == sim::TraceValue::Kind::Address || b.kind == sim::TraceValue::Kind::Address) {
        return a.kind == b.kind;  // both non-null addresses, wherever each form keeps its data
    }
    return a == b;
}

bool sameCall(const sim::TraceRecord& a, const sim::TraceRecord& b) {
    if (a.call != b.call || a.time != b.time || a.result != b.result ||
        a.values.size() != b.values.size()) {
        return false;
    }
    for (size_t i = 0; i < a.values.size(); ++i) {
        if (!sameValue(a.values[i], b.values[i])) {
            return false;
        }
    }
    return true;
}

std::string hexColour(uint32_t colour) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", colour);
    return text;
}

}  // namespace

std::string formName(ModuleForm form) {
    return form == ModuleForm::Pc ? "the PC build" : "the module file";
}

std::filesystem::path moduleFilePath() {
    return QUERN_MODULE_FILE_PATH;
}

std::vector<uint8_t> moduleFileBytes() {
    std::ifstream in(moduleFilePath(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void loadModule(sim::Console& console, ModuleForm form, const sim::GuestOptions& options) {
    if (form == ModuleForm::Pc) {
        resetModuleState();
        console.loadModule(module_info);
    } else {
        sim::loadModuleFile(console, moduleFilePath(), options);
    }
}

void loadModuleBytes(sim::Console& console, std::span<const uint8_t> file,
                     const sim::GuestOptions& options) {
    sim::ModuleImage image = sim::readModuleFile(file, sim::GUEST_MODULE_BASE);
    console.loadModule(std::make_unique<sim::GuestModule>(console, std::move(image), options));
}

std::vector<Profile> profileTableOf(const sim::Console& console) {
    if (const auto* guest = dynamic_cast<const sim::GuestModule*>(console.module())) {
        const auto bytes = guest->object("profileTable");
        std::vector<Profile> table(MAX_PROFILES);
        if (bytes.size() == sizeof(Profile) * MAX_PROFILES) {
            std::memcpy(table.data(), bytes.data(), bytes.size());
        }
        return table;
    }
    return std::vector<Profile>(std::begin(profileTable), std::end(profileTable));
}

bool runningOf(const sim::Console& console) {
    if (const auto* guest = dynamic_cast<const sim::GuestModule*>(console.module())) {
        const auto bytes = guest->object("running");
        return !bytes.empty() && bytes[0] != 0;
    }
    return running != 0;
}

RunRecord runScenario(const Scenario& scenario, ModuleForm form,
                      const sim::GuestOptions& options, std::span<const uint8_t> moduleFile) {
    TempStick stick;
    if (scenario.makeStick) {
        scenario.makeStick(stick);
    }
    RunRecord record;
    {
        sim::Console console(stick.root());
        console.trace().setRecording(true);
        if (form == ModuleForm::File && !moduleFile.empty()) {
            loadModuleBytes(console, moduleFile, options);
        } else {
            loadModule(console, form, options);
        }
        console.display().setFrameSink([&](const sim::Frame& frame) {
            if (record.frames.empty() || frame.pixels != record.frames.back().pixels) {
                record.frames.push_back(frame);
            }
        });
        if (scenario.setUp) {
            scenario.setUp(console);
        }
        console.startModule();
        console.runUntil(scenario.until);
        record.trace = console.trace().records();
        record.profileTable = profileTableOf(console);
        if (const auto* guest = dynamic_cast<const sim::GuestModule*>(console.module());
            guest && guest->fault()) {
            record.fault = guest->fault()->describe();
        }
    }
    record.stickAfter = stick.snapshot();
    return record;
}

std::optional<std::string> firstDifference(const RunRecord& pc, const RunRecord& file) {
    if (file.fault) {
        return *file.fault;
    }
    const size_t calls = std::min(pc.trace.size(), file.trace.size());
    for (size_t i = 0; i < calls; ++i) {
        if (!sameCall(pc.trace[i], file.trace[i])) {
            return "call " + std::to_string(i) + " differs: the PC build made " +
                   describeCall(pc.trace[i]) + ", the module file " + describeCall(file.trace[i]);
        }
    }
    if (pc.trace.size() != file.trace.size()) {
        const bool pcLonger = pc.trace.size() > file.trace.size();
        const auto& longer = pcLonger ? pc.trace : file.trace;
        return std::string(pcLonger ? "the module file" : "the PC build") + " stopped after " +
               std::to_string(calls) + " calls; the other went on with " +
               describeCall(longer[calls]);
    }
    const size_t frames = std::min(pc.frames.size(), file.frames.size());
    for (size_t f = 0; f < frames; ++f) {
        const sim::Frame& a = pc.frames[f];
        const sim::Frame& b = file.frames[f];
        if (a.time != b.time) {
            return "changed frame " + std::to_string(f) + " came at " + std::to_string(a.time) +
                   " us on the PC build, at " + std::to_string(b.time) + " us on the module file";
        }
        for (size_t p = 0; p < a.pixels.size(); ++p) {
            if (a.pixels[p] != b.pixels[p]) {
                return "frame at " + std::to_string(a.time) + " us, pixel (" +
                       std::to_string(p % sim::Frame::WIDTH) + ", " +
                       std::to_string(p / sim::Frame::WIDTH) + "): " + hexColour(a.pixels[p]) +
                       " on the PC build, " + hexColour(b.pixels[p]) + " on the module file";
            }
        }
    }
    if (pc.frames.size() != file.frames.size()) {
        return "the PC build showed " + std::to_string(pc.frames.size()) +
               " changed frames, the module file " + std::to_string(file.frames.size());
    }
    if (pc.stickAfter != file.stickAfter) {
        return "the Memory Sticks differ after the runs";
    }
    for (size_t i = 0; i < pc.profileTable.size() && i < file.profileTable.size(); ++i) {
        if (std::memcmp(&pc.profileTable[i], &file.profileTable[i], sizeof(Profile)) != 0 &&
            (pc.profileTable[i].present || file.profileTable[i].present)) {
            return "profile table entry " + std::to_string(i) + " differs after the runs";
        }
    }
    return std::nullopt;
}

}  // namespace testing_support
