// Gives each test its own temporary folder and its own per-user settings folder
// (XDG_DATA_HOME), both removed afterwards; the process log opens afresh in that folder.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace kelvane::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return mPath; }
    // A path inside the folder, as UTF-8 text.
    std::string file(const std::string& name) const;

private:
    std::filesystem::path mPath;
};

// While it lives, the per-user settings folder (XDG_DATA_HOME) is `folder` and the process log
// opens afresh there, so a test reads only the log lines of its own run; the old folder comes back
// and the log is closed when it goes.
class IsolatedDataHome {
public:
    explicit IsolatedDataHome(const std::filesystem::path& folder);
    ~IsolatedDataHome();
    IsolatedDataHome(const IsolatedDataHome&) = delete;
    IsolatedDataHome& operator=(const IsolatedDataHome&) = delete;
    const std::filesystem::path& path() const { return mPath; }

private:
    std::filesystem::path mPath;
    std::string mOld;
    bool mHadOld = false;
};

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const std::filesystem::path& tempDir() const { return mTemp->path(); }
    std::string tempFile(const std::string& name) const { return mTemp->file(name); }
    // The per-user settings folder of this test (XDG_DATA_HOME).
    const std::filesystem::path& dataHome() const { return mDataHome->path(); }

private:
    std::unique_ptr<TempDir> mTemp;
    std::unique_ptr<IsolatedDataHome> mDataHome;
};

// The whole content of a file (empty when it cannot be read), and writing one.
std::string ReadFileText(const std::filesystem::path& path);
void WriteFileText(const std::filesystem::path& path, const std::string& text);

// Path of a file under tests/fixtures, and under the shared fixtures written by other software.
std::string FixturePath(const std::string& relative);
std::string SharedFixturePath(const std::string& relative);

// The folder of the shared fixtures, which a clone of the repository alone does not have.
std::string SharedFixturesDir();
bool HaveSharedFixtures();

}  // namespace kelvane::test

// First statement of a test that reads the shared fixtures: skips it, naming the folder, when
// that folder is absent.
#define SKIP_WITHOUT_SHARED_FIXTURES()                                                        \
    do {                                                                                     \
        if (!::kelvane::test::HaveSharedFixtures())                                          \
            GTEST_SKIP() << "shared fixtures folder " << ::kelvane::test::SharedFixturesDir() \
                         << " is absent";                                                    \
    } while (false)
