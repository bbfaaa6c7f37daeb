// Runs a write in a child process whose files may not grow beyond a limit: a disk that fills up
// midway, for the writers of every layer.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kelvane::test {

// 0 when `write` answered true, 1 when false, -1 when the child did not end normally.
inline int WriteUnderFileSizeLimit(rlim_t limit, const std::function<bool()>& write) {
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);  // an oversized write fails with EFBIG instead of ending the process
        const rlimit r{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(2);
        _exit(write() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) <= 1 ? WEXITSTATUS(status) : -1;
}

}  // namespace kelvane::test
