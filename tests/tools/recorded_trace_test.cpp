// Whole runs of the demo, plain and with faults, call for call against traces kept from an
// earlier build of the simulated console: how it schedules threads, records calls, repaints the
// game or lists folders may change for speed, but never a call, an argument, a result or a time.
// Both forms of the module must match the kept trace.
//
// When the module itself changes what it calls, write the traces anew from the PC build:
//   QUERN_WRITE_TRACES=1 build/dev/tests/tools/tools_tests --gtest_filter='RecordedTrace*'
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "faults.h"
#include "module_runs.h"
#include "run/button_script.h"
#include "run/demo_stick.h"
#include "run/run_engine.h"

namespace {

using testing_support::ModuleForm;
using testing_support::Scenario;
using testing_support::TempStick;

const std::filesystem::path TRACES = QUERN_RECORDED_TRACES_DIR;

void playDemoScript(sim::Console& console) {
    quern::playScript(console, quern::parseButtonScript(quern::DEMO_SCRIPT, "demo"));
}

uint64_t demoEnd() {
    return *quern::parseButtonScript(quern::DEMO_SCRIPT, "demo").end;
}

// One line a call: its time, operation, arguments (as the trace file writes them) and result,
// with every address written as "address": the two forms keep their data in different places,
// and the PC's addresses change between runs.
std::vector<std::string> lines(const std::vector<sim::TraceRecord>& trace) {
    std::vector<std::string> out;
    out.reserve(trace.size());
    for (const sim::TraceRecord& record : trace) {
        std::vector<sim::TraceValue> values(record.values.begin(), record.values.end());
        for (sim::TraceValue& value : values) {
            if (value.kind == sim::TraceValue::Kind::Address) {
                value = {sim::TraceValue::Kind::Text, 0, "address"};
            }
        }
        out.push_back(std::to_string(record.time) + " " + std::string(sim::callName(record.call)) +
                      " " + sim::argumentsJson(values) + " " + std::to_string(record.result));
    }
    return out;
}

std::vector<std::string> readKept(const std::filesystem::path& file) {
    std::vector<std::string> out;
    gzFile in = gzopen(file.c_str(), "rb");
    if (in == nullptr) {
        return out;
    }
    std::string line;
    char chunk[4096];
    while (gzgets(in, chunk, sizeof chunk) != nullptr) {
        line += chunk;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            out.push_back(std::move(line));
            line.clear();
        }
    }
    gzclose(in);
    return out;
}

void writeKept(const std::filesystem::path& file, const std::vector<std::string>& trace) {
    gzFile out = gzopen(file.c_str(), "wb9");
    ASSERT_NE(out, nullptr) << file;
    for (const std::string& line : trace) {
        gzputs(out, (line + "\n").c_str());
    }
    ASSERT_EQ(gzclose(out), Z_OK) << file;
}

void expectKeptTrace(const std::string& name, const Scenario& scenario) {
    const std::filesystem::path kept = TRACES / (name + ".trace.gz");
    const std::vector<std::string> pc =
        lines(testing_support::runScenario(scenario, ModuleForm::Pc).trace);
    if (std::getenv("QUERN_WRITE_TRACES") != nullptr) {
        writeKept(kept, pc);
    }
    const std::vector<std::string> expected = readKept(kept);
    ASSERT_FALSE(expected.empty()) << "no kept trace in " << kept;

    for (const ModuleForm form : testing_support::formsOfThisBuild()) {
        SCOPED_TRACE(testing_support::formName(form));
        const std::vector<std::string> got =
            form == ModuleForm::Pc ? pc : lines(testing_support::runScenario(scenario, form).trace);
        for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
            ASSERT_EQ(got[i], expected[i]) << "call " << i << " of " << name;
        }
        ASSERT_EQ(got.size(), expected.size()) << "calls in " << name;
    }
}

TEST(RecordedTrace, TheDemoMakesTheKeptCalls) {
    Scenario demo;
    demo.makeStick = [](const TempStick& stick) { quern::writeDemoStick(stick.root()); };
    demo.setUp = playDemoScript;
    demo.until = demoEnd();
    expectKeptTrace("demo", demo);
}

// The first switch's second rename is refused (so the first is taken back), a picture read fails
// part-way, every read of a settings file is short, and each file operation costs time.
TEST(RecordedTrace, TheDemoWithFaultsMakesTheKeptCalls) {
    Scenario faulty;
    faulty.makeStick = [](const TempStick& stick) { quern::writeDemoStick(stick.root()); };
    faulty.setUp = [](sim::Console& console) {
        playDemoScript(console);
        console.faults().failRename(2);
        console.faults().failReadAfter("SAVEDATA_2/XELQ20110315/profile.bmp", 700);
        console.faults().shortReads("profile.infos", 7);
        console.clock().setFileOperationCost(150);
    };
    faulty.until = demoEnd();
    expectKeptTrace("demo-with-faults", faulty);
}

}  // namespace
