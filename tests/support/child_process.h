// Programs run in child processes by the tests, and waiting on what they do.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Starts `words` (the program first, looked up on PATH) in a child process with `environment`'s
// settings added, its standard output and error going to the files given.
inline pid_t spawn(const std::vector<std::string>& words,
                   const std::vector<std::string>& environment = {},
                   const std::optional<std::filesystem::path>& stdoutPath = {},
                   const std::optional<std::filesystem::path>& stderrPath = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [path, stream] :
             {std::pair{stdoutPath, STDOUT_FILENO}, std::pair{stderrPath, STDERR_FILENO}}) {
            if (path) {
                ::dup2(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), stream);
            }
        }
        for (const std::string& setting : environment) {
            ::putenv(const_cast<char*>(setting.c_str()));
        }
        std::vector<char*> argv;
        for (const std::string& word : words) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// The child's exit status once it has ended; 128 + the signal that ended it.
inline int exitStatus(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether `condition` came true within `limit`, looked at every 20 ms.
template <typename Condition>
bool waitFor(Condition&& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testing_support
