// Every test program runs with a per-user data folder of its own (XDG_DATA_HOME), made before main
// and removed at exit: nothing a test does, the log above all, lands in or is read from the real
// user's folders. Tests that need a folder per test still set their own (TempDirTest).
// Compiled into each test program rather than the support library, so that it is always linked.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct IsolatedHome {
    std::filesystem::path path;
    pid_t owner = getpid();  // a forked child that exits normally leaves the folder to its parent
    IsolatedHome() {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "kelvane-test-home-XXXXXX").string();
        if (ec || !mkdtemp(pattern.data())) return;
        path = pattern;
        setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    }
    ~IsolatedHome() {
        std::error_code ec;
        if (!path.empty() && getpid() == owner) std::filesystem::remove_all(path, ec);
    }
};

const IsolatedHome home;

}  // namespace
