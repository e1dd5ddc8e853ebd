// What may watch the module file as it runs, beside the run itself. The base watches nothing;
// the profiler (profiler.h) counts instructions, painted pixels and file calls per frame. The
// module runs the same whether it is watched or not.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string_view>

#include "trace.h"

namespace sim::guest {

class GuestObserver {
  public:
    virtual ~GuestObserver() = default;

    // A new CPU: the hooks the observer needs on it. Without any, the CPU runs at full speed.
    virtual void attach(uc_engine* /*cpu*/) {}
    // The module's code stored `size` bytes at `offset` into the video memory.
    virtual void videoWritten(uint32_t /*offset*/, uint32_t /*size*/) {}
    // The module called a file operation; `path` for those that take one.
    virtual void fileCalled(Call /*call*/, std::string_view /*path*/) {}
    // The module waits for the vertical blank: what it did since the last wait is one frame.
    virtual void frameEnded() {}
};

}  // namespace sim::guest
