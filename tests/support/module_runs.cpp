/*
 * Runs the module inside the simulated console either as the PC build or as the module file,
 * records what the run did (calls traced, changed frames, profile table, stick afterwards, any
 * fault), and compares two such records. runScenario makes one whole run from a fresh stick.
 * DifferentialRun lets a test drive the PC build itself: start() keeps a copy of the stick, the
 * faults and the start arguments, and replayOnModuleFile() replays the recorded buttons, clock,
 * display and power settings on the module file. firstDifference then reports the first mismatch,
 * checking in a fixed order.
 */
#include "module_runs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "profiles/profile_table.h"
#include "runtime/module.h"

// The emulated CPU's library (Unicorn 2.0.1) leaks a small block when the module writes to a
// page that also holds code; nothing of ours to free.
extern "C" const char* __lsan_default_suppressions() {
    // Suppresses any reported leak whose stack passes through libunicorn.so.
    return "leak:libunicorn.so\n";
}

namespace testing_support {

namespace {

std::string describeValues(std::span<const sim::TraceValue> values) {
    return sim::argumentsJson(values);
}

// Reads as the call's name, its arguments as JSON, then " = result at time us".
std::string describeCall(const sim::TraceRecord& record) {
    return std::string(sim::callName(record.call)) + describeValues(record.values) + " = " +
           std::to_string(record.result) + " at " + std::to_string(record.time) + " us";
}

bool sameValue(const sim::TraceValue& a, const sim::TraceValue& b) {
    // An address on one side and any other kind on the other counts as different.
    if (a.kind == sim::TraceValue::Kind::Address || b.kind == sim::TraceValue::Kind::Address) {
        return a.kind == b.kind;  // both non-null addresses, wherever each form keeps its data
    }
    return a == b;
}

// Call, time, result and the count of values must all match before the values are compared one by
// one.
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

// Two absent entries are equal whatever their other fields hold; names and folders are compared as
// NUL-terminated text.
bool sameProfile(const Profile& a, const Profile& b) {
    if (a.present != b.present) {
        return false;
    }
    return a.present == 0 ||
           (a.borderColor == b.borderColor && a.boxColor == b.boxColor &&
            a.textColor == b.textColor && a.guiX == b.guiX && a.guiY == b.guiY &&
            a.showButtons == b.showButtons && a.switchOnPress == b.switchOnPress &&
            a.pictureBorder == b.pictureBorder && std::strcmp(a.name, b.name) == 0 &&
            std::strcmp(a.folder, b.folder) == 0);
}

// Always 0x and eight upper-case hex digits, e.g. 0xFFE0A020.
std::string hexColour(uint32_t colour) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", colour);
    return text;
}

}  // namespace

std::string formName(ModuleForm form) {
    return form == ModuleForm::Pc ? "the PC build" : "the module file";
}

// GTEST_SKIP returns only from this function: the running test is marked skipped, and the caller
// goes on.
void skipModuleFileHalf() {
    GTEST_SKIP() << "the module-file half: this build has no module file (no console cross "
                    "compiler, or the console CPU's own build)";
}

// Without the module file the test is marked skipped, yet it still gets the PC form back and runs
// its PC half.
std::vector<ModuleForm> formsOfThisBuild() {
#if defined(QUERN_WITH_MODULE_FILE)
    return {ModuleForm::Pc, ModuleForm::File};
#else
    skipModuleFileHalf();
    return {ModuleForm::Pc};
#endif
}

#if defined(QUERN_WITH_MODULE_FILE)
std::filesystem::path moduleFilePath() {
    return QUERN_MODULE_FILE_PATH;
}

std::vector<uint8_t> moduleFileBytes() {
    std::ifstream in(moduleFilePath(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
#endif

// An explicit base is kept. Otherwise "Suite.Test" is hashed with 32-bit FNV-1a to choose one of
// GUEST_KERNEL_MODULE_BASES, so each test always runs at the same place while different tests
// spread over all of them. Outside a test the name is empty, the hash stays 2166136261, and the
// index is 2166136261 % the count of bases.
sim::GuestOptions placedForThisTest(sim::GuestOptions options) {
    if (options.kernelModuleBase) {
        return options;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test ? std::string(test->test_suite_name()) + "." + test->name() : std::string();
    uint32_t hash = 2166136261u;  // FNV-1a: the same on every PC
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    options.kernelModuleBase =
        sim::GUEST_KERNEL_MODULE_BASES[hash % sim::GUEST_KERNEL_MODULE_BASES.size()];
    return options;
}

// The PC build's globals live in this process and persist from one run to the next, so they are
// reset before each load. Asking for the file form in a build without it throws std::logic_error.
void loadModule(sim::Console& console, ModuleForm form, const sim::GuestOptions& options) {
    if (form == ModuleForm::Pc) {
        resetModuleState();
        console.loadModule(module_info);
    } else {
#if defined(QUERN_WITH_MODULE_FILE)
        sim::loadModuleFile(console, moduleFilePath(), placedForThisTest(options));
#else
        (void)options;
        throw std::logic_error("this build has no module file");
#endif
    }
}

// Like loadModule for the file form, but with bytes the test supplies, usually edited ones, placed
// the same way.
void loadModuleBytes(sim::Console& console, std::span<const uint8_t> file,
                     const sim::GuestOptions& options) {
#if defined(QUERN_WITH_MODULE_FILE)
    const sim::GuestOptions placed = placedForThisTest(options);
    sim::ModuleImage image = sim::readModuleFile(file, sim::placementOf(placed));
    console.loadModule(std::make_unique<sim::GuestModule>(console, std::move(image), placed));
#else
    (void)console;
    (void)file;
    (void)options;
    throw std::logic_error("this build has no module file");
#endif
}

namespace {

// The module file the console runs, if it runs one. A build without the module file has no
// emulated CPU to ask, and is not linked with one.
#if defined(QUERN_WITH_MODULE_FILE)
const sim::GuestModule* guestOf(const sim::Console& console) {
    // Null when the console runs the PC build.
    return dynamic_cast<const sim::GuestModule*>(console.module());
}
#endif

}  // namespace

// The first frame is always kept; a later one only if it is not flagged sameAsBefore and its
// pixels differ from the last frame kept. So for frames A, A, B, A, the kept frames are A, B, A.
void keepIfChanged(std::vector<sim::Frame>& frames, const sim::Frame& frame) {
    // A frame known to show what the one before showed is the last one kept.
    if (frames.empty() || (!frame.sameAsBefore && frame.pixels != frames.back().pixels)) {
        frames.push_back(frame);
    }
}

// Must run after runUntil and while the console still exists: trace, profile table, unshown
// drawing and fault are all read from it.
void recordEnd(sim::Console& console, RunRecord& record) {
    record.trace = console.trace().records();
    record.profileTable = profileTableOf(console);
    record.unshown = unshownDrawing(console);
#if defined(QUERN_WITH_MODULE_FILE)
    if (const auto* guest = guestOf(console); guest && guest->fault()) {
        record.fault = guest->fault()->describe();
    }
#endif
}

// Nullopt when every drawing reached the screen; otherwise the text describes the display's first
// unshown pixel.
std::optional<std::string> unshownDrawing(sim::Console& console) {
    const auto& unshown = console.display().firstUnshownDrawing();
    if (!unshown) {
        return std::nullopt;
    }
    return "the frame at " + std::to_string(unshown->time) +
           " us did not show what was drawn: pixel (" + std::to_string(unshown->x) + ", " +
           std::to_string(unshown->y) + ") drawn " + hexColour(unshown->drawn) + ", shown " +
           hexColour(unshown->shown) + " (still in the CPU's data cache)";
}

// For the module file, the table is copied out of the guest's "profileTable" object; if its size
// is not exactly MAX_PROFILES entries, the result is MAX_PROFILES default entries.
std::vector<Profile> profileTableOf(const sim::Console& console) {
#if defined(QUERN_WITH_MODULE_FILE)
    if (const auto* guest = guestOf(console)) {
        const auto bytes = guest->object("profileTable");
        std::vector<Profile> table(MAX_PROFILES);
        if (bytes.size() == sizeof(Profile) * MAX_PROFILES) {
            std::memcpy(table.data(), bytes.data(), bytes.size());
        }
        return table;
    }
#else
    (void)console;
#endif
    // The PC build's table is this process's own global array.
    return std::vector<Profile>(std::begin(profileTable), std::end(profileTable));
}

// A missing or empty "running" object reads as not running.
bool runningOf(const sim::Console& console) {
#if defined(QUERN_WITH_MODULE_FILE)
    if (const auto* guest = guestOf(console)) {
        const auto bytes = guest->object("running");
        return !bytes.empty() && bytes[0] != 0;
    }
#else
    (void)console;
#endif
    return running != 0;
}

// The stick outlives the console: the console's scope closes before the snapshot, so anything it
// does to the stick on teardown is in stickAfter.
RunRecord runScenario(const Scenario& scenario, ModuleForm form, const sim::GuestOptions& options,
                      std::span<const uint8_t> moduleFile) {
    TempStick stick;
    if (scenario.makeStick) {
        scenario.makeStick(stick);
    }
    RunRecord record;
    {
        sim::Console console(stick.root());
        console.trace().setRecording(true);
        // Bytes supplied for the file form are loaded in place of the shipped file.
        if (form == ModuleForm::File && !moduleFile.empty()) {
#if defined(QUERN_WITH_MODULE_FILE)
            loadModuleBytes(console, moduleFile, options);
#endif
        } else {
            loadModule(console, form, options);
        }
        // The sink is installed after loading and before setUp, so setUp can look at it or replace
        // it.
        console.display().setFrameSink(
            [&](const sim::Frame& frame) { keepIfChanged(record.frames, frame); });
        if (scenario.setUp) {
            scenario.setUp(console);
        }
        console.startModule();
        console.runUntil(scenario.until);
        recordEnd(console, record);
    }
    record.stickAfter = stick.snapshot();
    return record;
}

// Checks in this order: each common call, the module file's fault, trace length, unshown drawing
// on either side, frame times and pixels, frame count, the stick, then the profile table. A fault
// is added to a call mismatch. If the PC build made 12 calls and the module file the same first
// 10, the text is "the module file stopped after 10 calls; the other went on with" PC call 10.
std::optional<std::string> firstDifference(const RunRecord& pc, const RunRecord& file) {
    const size_t calls = std::min(pc.trace.size(), file.trace.size());
    for (size_t i = 0; i < calls; ++i) {
        if (!sameCall(pc.trace[i], file.trace[i])) {
            return "call " + std::to_string(i) + " differs: the PC build made " +
                   describeCall(pc.trace[i]) + ", the module file " + describeCall(file.trace[i]) +
                   (file.fault ? "; then " + *file.fault : "");
        }
    }
    if (file.fault) {
        return *file.fault;
    }
    if (pc.trace.size() != file.trace.size()) {
        const bool pcLonger = pc.trace.size() > file.trace.size();
        const auto& longer = pcLonger ? pc.trace : file.trace;
        return std::string(pcLonger ? "the module file" : "the PC build") + " stopped after " +
               std::to_string(calls) + " calls; the other went on with " +
               describeCall(longer[calls]);
    }
    if (pc.unshown) {
        return "on the PC build, " + *pc.unshown;
    }
    if (file.unshown) {
        return "on the module file, " + *file.unshown;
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
                // Pixel index p maps to (p % WIDTH, p / WIDTH) in the frame.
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
    // Only entries present in both tables are compared.
    for (size_t i = 0; i < pc.profileTable.size() && i < file.profileTable.size(); ++i) {
        if (!sameProfile(pc.profileTable[i], file.profileTable[i])) {
            return "profile table entry " + std::to_string(i) + " differs after the runs";
        }
    }
    return std::nullopt;
}

// The PC build is loaded at once with default options and with tracing on, so the test can set the
// console up before start().
DifferentialRun::DifferentialRun(const TempStick& stick)
    : stick_(stick), console_(std::make_unique<sim::Console>(stick.root())) {
    console_->trace().setRecording(true);
    loadModule(*console_, ModuleForm::Pc);
}

DifferentialRun::~DifferentialRun() = default;

// The stick's state before the module runs is copied here, together with the faults and the
// argument bytes (none when argp is null), so the replay starts from the same place.
int DifferentialRun::start(uint32_t argSize, const void* argp) {
    stickAtStart_ = std::make_unique<TempStick>();
    std::filesystem::copy(stick_.root(), stickAtStart_->root(),
                          std::filesystem::copy_options::recursive);
    faultsAtStart_ = console_->faults();
    const auto* bytes = static_cast<const uint8_t*>(argp);
    startArguments_.assign(bytes, bytes + (argp != nullptr ? argSize : 0));
    // The frames the PC build shows, besides whatever the test does with them.
    sim::Display& display = console_->display();
    // Any sink already set is chained, so the test's sink must be set before start(): one set
    // later replaces this one and the frames are no longer kept.
    display.setFrameSink([this, previous = display.frameSink()](const sim::Frame& frame) {
        keepIfChanged(frames_, frame);
        if (previous) {
            previous(frame);
        }
    });
    return console_->startModule(argSize, argp);
}

// Nullopt when start() never ran or a replay already happened, since the PC console is destroyed
// below. Everything the replay needs is copied out of the PC console before it is destroyed, and
// the PC stick is snapshotted only after that. The module file then runs on the copy taken at
// start(), placed for this test, until the PC run's end time.
std::optional<std::string> DifferentialRun::replayOnModuleFile() {
#if defined(QUERN_WITH_MODULE_FILE)
    if (!stickAtStart_ || !console_) {
        return std::nullopt;  // nothing ran
    }
    RunRecord pc;
    pc.trace = console_->trace().records();
    pc.frames = std::move(frames_);
    pc.profileTable = profileTableOf(*console_);
    pc.unshown = unshownDrawing(*console_);
    sim::Console& played = *console_;
    const uint64_t until = played.clock().now();
    const auto buttons = played.controller().timeline();
    const uint64_t readingOffset = played.clock().readingOffset();
    const uint64_t fileCost = played.clock().fileOperationCost();
    const sim::Display& shown = played.display();
    const int format = shown.pixelFormat();
    const int width = shown.bufferWidth();
    const bool nullAddress = shown.reportsNullAddress();
    const sim::FramebufferAddress place = shown.framebufferAddress();
    const bool repaints = shown.gameRepaints();
    const std::vector<uint32_t> gamePicture = shown.gamePicture();
    const std::vector<uint64_t> stops = played.moduleStopTimes();
    const sim::Power power = played.power();
    console_.reset();
    pc.stickAfter = stick_.snapshot();

    RunRecord file;
    {
        sim::Console console(stickAtStart_->root());
        console.trace().setRecording(true);
        loadModule(console, ModuleForm::File);
        for (const auto& [time, held] : buttons) {
            console.controller().setHeld(time, held);
        }
        console.faults() = faultsAtStart_;
        console.clock().setReadingOffset(readingOffset);
        console.clock().setFileOperationCost(fileCost);
        sim::Display& display = console.display();
        display.setFramebufferAddress(place);
        display.setGamePicture(gamePicture);
        display.setGameRepaints(repaints);
        // Format and row width are set only when they differ from the new display's own.
        if (format != display.pixelFormat()) {
            display.setPixelFormat(format);
        }
        if (width != display.bufferWidth()) {
            display.setBufferWidth(width);
        }
        display.setReportNullAddress(nullAddress);
        display.setFrameSink(
            [&file](const sim::Frame& frame) { keepIfChanged(file.frames, frame); });
        for (const uint64_t stop : stops) {
            console.stopModuleAt(stop);
        }
        for (const auto& [time, usb] : power.usbTimeline()) {
            console.power().setUsb(time, usb);
        }
        for (const uint64_t time : power.sleepRequests()) {
            console.power().requestSleepAt(time);
        }
        // An empty argument copy is passed as a null pointer, matching a start() that was given
        // null.
        console.startModule(static_cast<uint32_t>(startArguments_.size()),
                            startArguments_.empty() ? nullptr : startArguments_.data());
        console.runUntil(until);
        recordEnd(console, file);
    }
    file.stickAfter = stickAtStart_->snapshot();
    return firstDifference(pc, file);
#else
    // The test is marked skipped only if the PC half actually ran.
    if (stickAtStart_) {
        skipModuleFileHalf();
    }
    return std::nullopt;
#endif
}

}  // namespace testing_support
