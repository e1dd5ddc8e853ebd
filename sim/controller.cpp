/*
 * Each change is stored as the whole mask held from its time on, and nothing is held before the
 * first one. heldAt takes the last change at or before a time.
 */
#include "controller.h"

namespace sim {

void Controller::setHeld(uint64_t time, uint32_t buttons) {
    changes_[time] = buttons;
}

uint32_t Controller::heldAt(uint64_t time) const {
    auto after = changes_.upper_bound(time);
    return after == changes_.begin() ? 0 : std::prev(after)->second;
}

void Controller::press(uint64_t time, uint32_t buttons) {
    // The mask held just before is pinned at `time` first, then that entry and every later one are
    // edited. So press(10, B) after setHeld(20, C) also holds B from 20.
    changes_[time] = heldAt(time);
    for (auto it = changes_.find(time); it != changes_.end(); ++it) {
        it->second |= buttons;
    }
}

void Controller::release(uint64_t time, uint32_t buttons) {
    changes_[time] = heldAt(time);
    for (auto it = changes_.find(time); it != changes_.end(); ++it) {
        it->second &= ~buttons;
    }
}

void Controller::tap(uint64_t time, uint32_t buttons, uint64_t duration) {
    press(time, buttons);
    release(time + duration, buttons);
}

}  // namespace sim
