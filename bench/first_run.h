// A reader's first run in a fresh process: what a user's first import costs (a cold allocator,
// fresh pages, worker threads not yet started), reported beside the warm median. The program
// runs itself again with only BM_FreshProcessRead selected, which reads the file once through
// the format router and writes the seconds it took to a file. Include in one source per program.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "formats/format_router.h"
#include "framework/mesh.h"

extern char** environ;

namespace kelvane::bench {

inline constexpr const char* kFirstReadPath = "KELVANE_BENCH_FIRST_READ";
inline constexpr const char* kFirstReadOut = "KELVANE_BENCH_FIRST_OUT";

// Seconds of one read of the file in a new process of this program; negative when it failed.
inline double FirstReadInFreshProcess(const std::string& path) {
    const std::string out = path + ".first-run";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kFirstReadPath) + "=" + path);
    env.push_back(std::string(kFirstReadOut) + "=" + out);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--benchmark_filter=^BM_FreshProcessRead/";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    double seconds = -1;
    std::ifstream(out) >> seconds;
    std::error_code ec;
    std::filesystem::remove(out, ec);
    return seconds;
}

// Adds the first run's milliseconds to the case's counters.
inline void ReportFirstRun(benchmark::State& state, const std::string& path) {
    const double seconds = FirstReadInFreshProcess(path);
    if (seconds < 0) {
        state.SkipWithError("the first run in a fresh process failed");
        return;
    }
    state.counters["first_run_ms"] = seconds * 1000.0;
}

inline void BM_FreshProcessRead(benchmark::State& state) {
    const char* path = std::getenv(kFirstReadPath);
    const char* out = std::getenv(kFirstReadOut);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        LMX::LMXMesh mesh;
        const bool read = LMX::ReadMeshFile(path, mesh) && !mesh.vertices.empty();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (read) std::ofstream(out) << took.count();
    }
}
// Registered only in the child process, so it never shows among the ordinary cases.
[[maybe_unused]] static const bool kFreshProcessReadRegistered = [] {
    if (std::getenv(kFirstReadPath) && std::getenv(kFirstReadOut))
        benchmark::RegisterBenchmark("BM_FreshProcessRead", BM_FreshProcessRead)->Iterations(1);
    return true;
}();

}  // namespace kelvane::bench
