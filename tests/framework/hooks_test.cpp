/*
 * Checks how the busy, login, share and upload hooks behave when set, empty or throwing, and that
 * the progress values reset together. Hooks are process-wide, so the fixture clears them after
 * each test.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/hooks.h"

using namespace LMX;

namespace {

class HooksTest : public ::testing::Test {
protected:
    void TearDown() override { ResetHooks(); }
};

TEST_F(HooksTest, EmptyHooksDoNothingAndAnswerFalse) {
    EXPECT_NO_THROW(BeginBusy("Importing Meshes"));
    EXPECT_NO_THROW(EndBusy());
    { BusyScope scope("nothing set"); }
    // A query without a hook must leave the caller's string as it was.
    std::string user = "unchanged";
    EXPECT_FALSE(QueryLoggedInUser(user));
    EXPECT_EQ(user, "unchanged");
    EXPECT_FALSE(QueryReadOnlyShareAllowed());
    EXPECT_FALSE(RequestUpload(nullptr));
    // A hook cleared altogether still answers false.
    LoggedInHook() = nullptr;
    EXPECT_FALSE(QueryLoggedInUser(user));
}

TEST_F(HooksTest, BusyScopeEndsOnceOnEveryPath) {
    std::vector<std::string> calls;
    SetBusyBeginHook([&](const std::string& text) { calls.push_back("begin " + text); });
    SetBusyEndHook([&] { calls.push_back("end"); });
    {
        BusyScope scope("Decimating");
    }
    // The scope's destructor runs during unwinding, so the end hook is called before the exception
    // reaches this check.
    EXPECT_THROW(
        {
            BusyScope scope("Importing Meshes");
            throw std::runtime_error("read failed");
        },
        std::runtime_error);
    EXPECT_EQ(calls, (std::vector<std::string>{"begin Decimating", "end", "begin Importing Meshes", "end"}));

    // An end hook that throws while an exception unwinds does not end the process.
    SetBusyEndHook([] { throw std::runtime_error("window gone"); });
    // The first exception must arrive here; a second one escaping the destructor during unwinding
    // would call std::terminate.
    EXPECT_THROW(
        {
            BusyScope scope("x");
            throw std::logic_error("first");
        },
        std::logic_error);
}

TEST_F(HooksTest, ResetProgressClearsAllThree) {
    // Nonzero values first, so that the reset has something to clear.
    ProgressTotal.store(10.0f);
    ProgressDone.store(4.0f);
    ProgressCancelRequested.store(true);
    ResetProgress();
    EXPECT_EQ(ProgressDone.load(), 0.0f);
    EXPECT_EQ(ProgressTotal.load(), 0.0f);
    EXPECT_FALSE(ProgressCancelRequested.load());
}

}  // namespace
