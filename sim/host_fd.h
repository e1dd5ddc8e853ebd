// A descriptor of the PC's own file system, closed at the end of its scope.
#pragma once

#include <utility>

#include "stick_port.h"

namespace sim {

class HostFd {
  public:
    explicit HostFd(int fd = -1) : fd_(fd) {}
    ~HostFd() { reset(); }
    HostFd(HostFd&& other) noexcept : fd_(other.release()) {}
    HostFd& operator=(HostFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    HostFd(const HostFd&) = delete;
    HostFd& operator=(const HostFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            port::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

}  // namespace sim
