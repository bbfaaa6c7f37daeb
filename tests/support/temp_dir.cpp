#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <random>
#include <system_error>

#include <unistd.h>

#include "framework/log.h"

namespace kelvane::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvane-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    mPath = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
}

std::string TempDir::file(const std::string& name) const { return (mPath / std::filesystem::u8path(name)).string(); }

IsolatedDataHome::IsolatedDataHome(const std::filesystem::path& folder) : mPath(folder) {
    std::filesystem::create_directories(mPath);
    if (const char* old = std::getenv("XDG_DATA_HOME")) {
        mHadOld = true;
        mOld = old;
    }
    setenv("XDG_DATA_HOME", mPath.c_str(), 1);
    // The process log keeps the folder it opened in: it opens again in this one.
    LMX::LogFile::Instance().Reset();
}

IsolatedDataHome::~IsolatedDataHome() {
    LMX::LogFile::Instance().Reset();  // closed before its folder goes
    if (mHadOld)
        setenv("XDG_DATA_HOME", mOld.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

void TempDirTest::SetUp() {
    mTemp = std::make_unique<TempDir>();
    mDataHome = std::make_unique<IsolatedDataHome>(mTemp->path() / "xdg-data");
}

void TempDirTest::TearDown() {
    mDataHome.reset();
    mTemp.reset();
}

std::string ReadFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string FixturePath(const std::string& relative) { return std::string(KELVANE_TEST_FIXTURES) + "/" + relative; }
std::string SharedFixturePath(const std::string& relative) { return SharedFixturesDir() + "/" + relative; }
std::string SharedFixturesDir() { return KELVANE_SHARED_FIXTURES; }
bool HaveSharedFixtures() {
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::u8path(SharedFixturesDir()), ec);
}

}  // namespace kelvane::test
