#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/log.h"
#include "support/temp_dir.h"

using namespace LMX;
using kelvane::test::ReadFileText;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    return lines;
}

win32::SystemInfo FakeInfo() {
    win32::SystemInfo info;
    info.logicalProcessors = 16;
    info.cpuBrand = "Test CPU @ 3.00GHz";
    info.osName = "Microsoft Windows";
    info.osMajor = 10;
    info.osMinor = 0;
    info.osBuild = 19045;
    info.machineName = "BENCH-07";
    info.totalPhysicalMemory = (uint64_t(32) << 30) + 12345;
    info.adapters = {{"Adapter A", uint64_t(8) << 30}, {"Adapter B", 0}};
    info.localeName = "de-DE";
    info.countryCode = "DE";
    info.timeZoneBiasMinutes = -330;
    info.timeZoneHasDaylight = false;
    return info;
}

// 2024-03-05 12:00:05 UTC.
const system_clock::time_point kNow = sys_days{year{2024} / 3 / 5} + hours(12) + seconds(5);

class LogFileTest : public kelvane::test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (const char* tz = std::getenv("TZ")) oldTz = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        log.SetClock([this] { return now; });
        log.SetSystemInfoProvider(FakeInfo);
    }
    void TearDown() override {
        if (oldTz.empty())
            unsetenv("TZ");
        else
            setenv("TZ", oldTz.c_str(), 1);
        tzset();
        TempDirTest::TearDown();
    }
    fs::path LogFolder() const { return dataHome() / "Lumeno" / "LMX" / "Logs"; }

    LogFile log;
    system_clock::time_point now = kNow;
    std::string oldTz;
};

TEST_F(LogFileTest, HeaderEntriesAndClosingLines) {
    log.Open("Kelvane 2", "2.0.0.19");
    log.Log("Import Error", 3);
    log.Log("Globals initialized.");
    log.Close();
    EXPECT_EQ(log.GetLogDirectory(), LogFolder());
    EXPECT_EQ(ReadFileText(LogFolder() / "2024-03-05_Kelvane 2.log"),
              "; Lumeno generated log file - do not edit.\n"
              "; Software: Kelvane 2 v2.0.0.19\n"
              "<PROC_NUM>16\n"
              "<CPU>Test CPU @ 3.00GHz\n"
              "<OS>Microsoft Windows 10.0 Build 19045\n"
              "<MACHINE>BENCH-07\n"
              "<TOTAL_PHYS_MEM>32768 MB\n"
              "<GPU0>Adapter A VRAM 8192 MB\n"
              "<GPU1>Adapter B VRAM 0 MB\n"
              "<LOCALE>de-DE <COUNTRY>DE <TZ>+05:30\n"
              "; ----------------------------------------------------\n"
              "<TS>2024-03-05T12:00:05Z <LEVEL>3 <MSG>Import Error\n"
              "<TS>2024-03-05T12:00:05Z <LEVEL>1 <MSG>Globals initialized.\n"
              "; ----------------------------------------------------\n"
              "; End of log file.\n"
              "; ----------------------------------------------------\n");
    // Closing a closed log writes nothing.
    const auto size = fs::file_size(LogFolder() / "2024-03-05_Kelvane 2.log");
    log.Close();
    EXPECT_EQ(fs::file_size(LogFolder() / "2024-03-05_Kelvane 2.log"), size);
}

TEST_F(LogFileTest, EntryBeforeOpenUsesFallbackNameAndLaterOpenWaitsForClose) {
    log.Log("early");
    log.Open("Kelvane 2", "2.0.0.19");
    EXPECT_EQ(log.GetSoftwareName(), "Lumeno");
    log.Log("still fallback");
    const auto lines = Lines(ReadFileText(LogFolder() / "2024-03-05_Lumeno.log"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "; Software: Lumeno v1.0");
    EXPECT_EQ(lines.back(), "<TS>2024-03-05T12:00:05Z <LEVEL>1 <MSG>still fallback");
    EXPECT_FALSE(fs::exists(LogFolder() / "2024-03-05_Kelvane 2.log"));

    log.Close();
    log.Open("Kelvane 2", "2.0.0.19");
    EXPECT_TRUE(fs::exists(LogFolder() / "2024-03-05_Kelvane 2.log"));
}

TEST_F(LogFileTest, SecondOpeningOnOneDayAppendsAHeaderAndFileNameUsesLocalDate) {
    log.Open("App", "1");
    log.Close();
    log.Open("App", "2");
    log.Close();
    const std::string text = ReadFileText(LogFolder() / "2024-03-05_App.log");
    EXPECT_NE(text.find("; Software: App v1\n"), std::string::npos);
    EXPECT_NE(text.find("; Software: App v2\n"), std::string::npos);

    // 23:30 UTC on the 5th is already the 6th in a zone ahead of UTC.
    setenv("TZ", "UTC-02", 1);
    tzset();
    now = kNow + hours(11) + minutes(30);
    log.Open("App", "3");
    log.Close();
    EXPECT_TRUE(fs::exists(LogFolder() / "2024-03-06_App.log"));
}

TEST_F(LogFileTest, PurgeRemovesOnlyFilesOlderThanSevenDays) {
    fs::create_directories(LogFolder() / "old-folder");
    const auto fileNow = file_clock::from_sys(kNow);
    struct Case {
        const char* name;
        file_clock::duration age;
        bool kept;
    } cases[] = {
        {"2024-02-27_Old.log", hours(24 * 7) + seconds(1), false},
        {"notes.txt", hours(24 * 30), false},
        {"2024-02-28_Recent.log", hours(24 * 6), true},
        {"2024-02-27_Edge.log", hours(24 * 7), true},
    };
    for (const Case& c : cases) {
        std::ofstream(LogFolder() / c.name) << "x";
        fs::last_write_time(LogFolder() / c.name, fileNow - c.age);
    }
    fs::last_write_time(LogFolder() / "old-folder", fileNow - hours(24 * 30));

    log.Open("App", "1");
    for (const Case& c : cases) EXPECT_EQ(fs::exists(LogFolder() / c.name), c.kept) << c.name;
    EXPECT_TRUE(fs::is_directory(LogFolder() / "old-folder"));
}

TEST_F(LogFileTest, MessagesCannotForgeEntries) {
    log.Log("first\n<TS>2000-01-01T00:00:00Z <LEVEL>1 <MSG>forged\r\x01\x7f\tend", 1);
    const auto lines = Lines(ReadFileText(LogFolder() / "2024-03-05_Lumeno.log"));
    EXPECT_EQ(lines.back(),
              "<TS>2024-03-05T12:00:05Z <LEVEL>1 <MSG>first\\n<TS>2000-01-01T00:00:00Z <LEVEL>1 "
              "<MSG>forged\\r\\x01\\x7F\tend");
    // A name with a separator stays inside the log folder.
    LogFile other;
    other.SetClock([] { return kNow; });
    other.SetSystemInfoProvider(FakeInfo);
    other.Open("../escape", "1");
    EXPECT_TRUE(fs::exists(LogFolder() / "2024-03-05_.._escape.log"));
}

TEST_F(LogFileTest, UnavailableFolderMeansNoLogAndIsRetried) {
    fs::create_directories(LogFolder().parent_path());
    std::ofstream(LogFolder()) << "a file where the folder belongs";
    EXPECT_NO_THROW(log.Open("App", "1"));
    EXPECT_NO_THROW(log.Log("lost"));
    EXPECT_TRUE(log.IsOpen());
    fs::remove(LogFolder());
    log.Log("kept");
    const auto lines = Lines(ReadFileText(LogFolder() / "2024-03-05_App.log"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "; Lumeno generated log file - do not edit.");
    EXPECT_EQ(lines.back(), "<TS>2024-03-05T12:00:05Z <LEVEL>1 <MSG>kept");
    EXPECT_EQ(ReadFileText(LogFolder() / "2024-03-05_App.log").find("lost"), std::string::npos);
}

TEST_F(LogFileTest, ThreadsDoNotInterleaveWithinALine) {
    log.Open("App", "1");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) log.Log("thread " + std::to_string(t) + " entry " + std::string(40, 'a' + t));
        });
    for (auto& th : threads) th.join();
    const std::regex entry(R"(<TS>2024-03-05T12:00:05Z <LEVEL>1 <MSG>thread (\d) entry ([a-h])\2{39})");
    int entries = 0;
    for (const std::string& line : Lines(ReadFileText(LogFolder() / "2024-03-05_App.log"))) {
        if (line.rfind("<TS>", 0) != 0) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1].str()));
        ++entries;
    }
    EXPECT_EQ(entries, 8 * 200);
}

}  // namespace
