#include "run/module_switches.h"

#include <algorithm>
#include <stdexcept>

#include "companion/stick_profiles.h"
#include "companion/stick_switch.h"
#include "companion/system_errors.h"
#include "profiles/paths.h"
#include "run/run_engine.h"

namespace quern {

namespace {

// Stick paths relative to the root, as the intent record names them.
const std::string ACTIVE = std::string("PSP/") + ACTIVE_FOLDER;

}  // namespace

void SelectionWatch::follow(std::span<const sim::TraceRecord> records,
                            std::span<const Profile> table) {
    for (; next_ < records.size(); ++next_) {
        const sim::TraceRecord& record = records[next_];
        switch (record.call) {
            case sim::Call::IoOpen: {
                if (record.values.empty() || record.values[0].kind != sim::TraceValue::Kind::Text) {
                    break;
                }
                for (size_t i = 0; i < table.size(); ++i) {
                    if (table[i].present &&
                        record.values[0].text ==
                            companion::profileFilePath(PICTURE_FILE_PATH_FORMAT, table[i].folder)) {
                        read_.push_back(static_cast<int>(i));
                        break;
                    }
                }
                break;
            }
            case sim::Call::DisplayWaitVblankStart:
                settle(table);
                break;
            case sim::Call::IoRename:
                renamed_ = true;
                break;
            case sim::Call::DelayThread:
                // The module sleeps only with the overlay closed; it opens again on entry 0.
                if (selected_ > 0 && !renamed_ && static_cast<size_t>(*selected_) < table.size()) {
                    declined_.push_back(
                        {record.time, table[static_cast<size_t>(*selected_)].folder});
                }
                read_.clear();
                selected_.reset();
                renamed_ = false;
                break;
            default:
                break;
        }
    }
}

std::optional<int> SelectionWatch::selected(std::span<const Profile> table) {
    settle(table);
    return selected_;
}

// The selection whose pictures are exactly those read: its own and its present neighbours'.
// Where two selections read the same (a table of two), the one not selected before: a step
// changed it. On opening nothing was selected before, and the overlay opens on the lower one.
void SelectionWatch::settle(std::span<const Profile> table) {
    if (read_.empty()) {
        return;
    }
    std::sort(read_.begin(), read_.end());
    read_.erase(std::unique(read_.begin(), read_.end()), read_.end());
    std::optional<int> found;
    for (const int candidate : read_) {
        std::vector<int> expected;
        for (int i = candidate - 1; i <= candidate + 1; ++i) {
            if (i >= 0 && static_cast<size_t>(i) < table.size() &&
                table[static_cast<size_t>(i)].present) {
                expected.push_back(i);
            }
        }
        if (expected == read_ && (!found || found == selected_)) {
            found = candidate;
        }
    }
    if (found) {
        selected_ = found;
    }
    read_.clear();
}

ModuleSwitches::ModuleSwitches(sim::Console& console, const sim::GuestModule* guest,
                               SwitchSafety safety)
    : console_(&console), guest_(guest), safety_(std::move(safety)) {
    console.trace().setRecording(true);
    sim::MemoryStick& stick = console.stick();
    if (safety_.record) {
        // As a switch from the PC does: a rename reaches the medium before the next step.
        stick.setSyncRenames(true);
    }
    stick.setRenameGuard(
        [this](std::string_view from, std::string_view to) { return guard(from, to); });
    stick.setRenameObserver([this](std::string_view from, std::string_view to, int result) {
        observe(from, to, result);
    });
}

ModuleSwitches::~ModuleSwitches() {
    detach();
}

void ModuleSwitches::detach() {
    if (console_ == nullptr) {
        return;
    }
    console_->stick().setRenameGuard({});
    console_->stick().setRenameObserver({});
    settleOpenSwitch();
    console_ = nullptr;
}

// A switch whose end was not seen (the module file faulted between its renames): its record
// stays when the stick is not whole, for `quern switch --repair`, and goes when it is.
void ModuleSwitches::settleOpenSwitch() {
    if (record_) {
        const companion::InterruptedState state =
            companion::interruptedState(console_->stick(), *record_);
        if (state == companion::InterruptedState::FirstDone ||
            state == companion::InterruptedState::Unexplained) {
            recordLeft_ = true;
        } else {
            companion::removeIntentRecord(console_->stick());
        }
    }
    record_.reset();
    lock_.reset();
    step_ = Step::Idle;
}

void ModuleSwitches::forgetTrace() {
    selection_.follow(console_->trace().records(), table());
    console_->trace().takeRecords();
    selection_.restart();
    for (const SelectionWatch::Declined& declined : selection_.takeDeclined()) {
        notes_.push_back(
            {declined.time, SwitchEnding::Refused, declined.folder,
             "switch to " + declined.folder +
                 ": refused by the module, nothing renamed (the active save data holds the "
                 "custom firmware's folder, which " +
                 declined.folder + " lacks; or no SAVEDATA_n name is free)"});
    }
}

std::vector<Profile> ModuleSwitches::table() const {
    return profileTableOf(guest_);
}

// Before the module's first rename: which profile it switches to, whether the stick may be
// switched now, and the record written. A reason in words when it may not.
std::optional<std::string> ModuleSwitches::beginSwitch(const std::string& aside) {
    const std::vector<Profile> entries = table();
    selection_.follow(console_->trace().records(), entries);
    const std::optional<int> selected = selection_.selected(entries);
    if (!selected || *selected <= 0) {
        chosen_.clear();
        return "quern could not tell which profile was chosen, so it let nothing be renamed";
    }
    chosen_ = entries[static_cast<size_t>(*selected)].folder;
    if (safety_.beforeSwitch) {
        if (auto reason = safety_.beforeSwitch()) {
            return reason;
        }
    }
    sim::MemoryStick& stick = console_->stick();
    try {
        if (safety_.lockEachSwitch) {
            lock_.emplace(stick);
        }
        if (safety_.record) {
            if (companion::findInterruptedSwitch(stick)) {
                throw std::runtime_error(
                    "the stick holds the record of another switch (`quern switch --repair` "
                    "puts it right); nothing was renamed");
            }
            record_ =
                companion::IntentRecord{chosen_, {{ACTIVE, aside}, {"PSP/" + chosen_, ACTIVE}}};
            companion::writeIntentRecord(stick, *record_);
        }
    } catch (const std::exception& refused) {
        record_.reset();
        lock_.reset();
        return refused.what();
    }
    return std::nullopt;
}

std::string ModuleSwitches::switchTo() const {
    return "switch to " + (chosen_.empty() ? std::string("a stored profile") : chosen_) + ": ";
}

void ModuleSwitches::endSwitch(SwitchEnding ending, std::string text) {
    if (record_ && ending != SwitchEnding::Stranded) {
        companion::removeIntentRecord(console_->stick());
    }
    recordLeft_ = recordLeft_ || (record_ && ending == SwitchEnding::Stranded);
    record_.reset();
    lock_.reset();
    notes_.push_back({console_->clock().now(), ending, chosen_, std::move(text)});
    step_ = Step::Idle;
}

std::optional<int> ModuleSwitches::guard(std::string_view from, std::string_view to) {
    const std::string source = companion::stickPath(from);
    const std::string target = companion::stickPath(to);
    if (source == ACTIVE && target != ACTIVE) {
        // The active folder aside: a switch begins, or tries the next name after a taken one.
        if (step_ == Step::FirstDone || step_ == Step::AwaitingUndo) {
            settleOpenSwitch();
        }
        if (recordLeft_ && step_ == Step::Idle) {
            notes_.push_back({console_->clock().now(), SwitchEnding::Withheld, chosen_,
                              "a switch: refused: an earlier switch left the stick without "
                              "SAVEDATA (`quern switch --repair` puts it right)"});
            step_ = Step::Refusing;
            return sim::ERROR_ACCESS;
        }
        if (step_ == Step::Idle) {
            if (auto refusal = beginSwitch(target)) {
                step_ = Step::Refusing;
                notes_.push_back({console_->clock().now(), SwitchEnding::Withheld, chosen_,
                                  switchTo() + "refused: " + *refusal});
                return sim::ERROR_ACCESS;
            }
            step_ = Step::Asked;
        } else if (step_ == Step::Asked && record_) {
            // Nothing was renamed by the try before: the record names the next try.
            companion::removeIntentRecord(console_->stick());
            record_->renames[0].to = target;
            try {
                companion::writeIntentRecord(console_->stick(), *record_);
            } catch (const std::exception& refused) {
                record_.reset();
                endSwitch(SwitchEnding::Withheld, switchTo() + "refused: " + refused.what());
                step_ = Step::Refusing;
                return sim::ERROR_ACCESS;
            }
        }
        return std::nullopt;
    }
    if (target != ACTIVE) {
        return std::nullopt;
    }
    if (step_ == Step::Refusing) {
        // The chosen folder of a switch refused at its first rename: nothing is renamed.
        step_ = Step::Idle;
        return sim::ERROR_ACCESS;
    }
    if ((step_ == Step::Asked || step_ == Step::FirstDone) && record_ &&
        source != record_->renames[1].from) {
        // The record names another folder than the module renames: the rename is not let
        // through, and the module puts the active folder back.
        secondFailure_ = "the record named " + record_->renames[1].from + ", not " + source;
        if (step_ == Step::FirstDone) {
            step_ = Step::AwaitingUndo;
        } else {
            endSwitch(SwitchEnding::Withheld, switchTo() + "refused: " + secondFailure_);
        }
        return sim::ERROR_ACCESS;
    }
    return std::nullopt;
}

void ModuleSwitches::observe(std::string_view from, std::string_view to, int result) {
    track(from, to, result);
    if (safety_.afterRename) {
        safety_.afterRename(from, to, result);
    }
}

void ModuleSwitches::track(std::string_view from, std::string_view to, int result) {
    const std::string source = companion::stickPath(from);
    const std::string target = companion::stickPath(to);
    if (source == ACTIVE && target != ACTIVE) {
        // A taken name makes the module try the next; any other failure leaves SAVEDATA as it is
        // (there may be none) and the module goes on to the chosen folder's rename.
        if (step_ == Step::Asked && result >= 0) {
            step_ = Step::FirstDone;
            aside_ = target;
        }
        return;
    }
    if (target != ACTIVE) {
        return;
    }
    switch (step_) {
        case Step::Asked:
            if (result >= 0) {
                endSwitch(SwitchEnding::Done, switchTo() + "done");
            } else {
                endSwitch(SwitchEnding::Refused, switchTo() + "refused by the stick: " + source +
                                                     ": " + companion::describeResult(result));
            }
            break;
        case Step::FirstDone:
            if (result >= 0) {
                endSwitch(SwitchEnding::Done, switchTo() + "done");
            } else {
                secondFailure_ = source + ": " + companion::describeResult(result);
                step_ = Step::AwaitingUndo;
            }
            break;
        case Step::AwaitingUndo:
            if (result >= 0) {
                endSwitch(SwitchEnding::Undone, switchTo() + "undone: " + secondFailure_ + "; " +
                                                    aside_ + " was put back as SAVEDATA");
            } else {
                endSwitch(SwitchEnding::Stranded,
                          switchTo() + "the stick is left without SAVEDATA: " + secondFailure_ +
                              ", and " + aside_ + " could not be put back (" +
                              companion::describeResult(result) +
                              "); `quern switch --repair` puts it right");
            }
            break;
        case Step::Idle:
        case Step::Refusing:
            break;
    }
}

std::optional<std::string> stickRefusal(const sim::MemoryStick& stick) {
    if (const auto found = companion::findInterruptedSwitch(stick)) {
        return companion::describeInterrupted(*found) + companion::repairAdvice(found->state);
    }
    std::vector<std::string> like;
    for (const sim::MemoryStick::HostEntry& entry : stick.listHost("ms0:/PSP").entries) {
        if (sim::MemoryStick::sameNameIgnoringCase(entry.name, ACTIVE_FOLDER)) {
            like.push_back("PSP/" + entry.name);
        }
    }
    if (like.size() < 2) {
        return std::nullopt;
    }
    // The one the console finds as SAVEDATA first: the exact name, if the stick has it.
    std::stable_partition(like.begin(), like.end(),
                          [](const std::string& name) { return name == ACTIVE; });
    std::string twins;
    for (size_t i = 1; i < like.size(); ++i) {
        twins += (twins.empty() ? "" : ", ") + like[i];
    }
    return twins + (like.size() == 2 ? " differs" : " differ") + " from " + like[0] +
           " only in letter case. The PC keeps them apart, but the console's FAT cannot: it "
           "would refuse a switch's second rename and the way back, and leave the stick "
           "without SAVEDATA. Rename or remove " +
           twins + " first";
}

}  // namespace quern
