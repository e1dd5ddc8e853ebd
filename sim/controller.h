// The controller: a timeline of held-button masks over virtual time.
#pragma once

#include <cstdint>
#include <map>

namespace sim {

class Controller {
  public:
    // From `time` on, exactly `buttons` are held (until the next change of the timeline).
    void setHeld(uint64_t time, uint32_t buttons);
    // From `time` on, `buttons` are held in addition to, or no longer held among, the others;
    // later changes of the timeline get the same treatment.
    void press(uint64_t time, uint32_t buttons);
    void release(uint64_t time, uint32_t buttons);
    // Holds `buttons` from `time` for `duration` microseconds.
    void tap(uint64_t time, uint32_t buttons, uint64_t duration);

    uint32_t heldAt(uint64_t time) const;
    const std::map<uint64_t, uint32_t>& timeline() const { return changes_; }

  private:
    std::map<uint64_t, uint32_t> changes_;  // time -> buttons held from then on
};

}  // namespace sim
