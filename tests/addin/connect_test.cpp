/*
 * Follows the add-in through connect and disconnect against a simulated host, and checks what each
 * leaves in the globals, the log, the settings file and the host's event sinks. Connect reads the
 * settings file and attaches the sinks; disconnect writes the file, ends the log, detaches the
 * sinks and clears the host pointers. The globals and the settings object live as long as the
 * process, so several tests connect twice to show that no stale state wins over the file.
 */
#include <nlohmann/json.hpp>

#include "addin/events.h"
#include "addin/globals.h"
#include "addin/main.h"
#include "addin/settings.h"
#include "addin_fixture.h"

using namespace kelvane::test;
using nlohmann::json;

using ConnectTest = AddinTest;

TEST_F(ConnectTest, ConnectOpensTheLogLoadsSettingsAndTracksDocuments) {
    // Opened before Connect(), so the one tracked document below proves that connecting also picks
    // up documents that are already open.
    app->NewDocument(host::kDocPart, "Before");
    Connect();
    EXPECT_EQ(app->ConnectResult(), com::S_OK);
    EXPECT_TRUE(app->AddinConnected());

    const std::string log = LogText();
    EXPECT_TRUE(InOrder(log, {"; Software: Kelvane 2 v2.0.0.19", "Globals initialized.",
                              "Attaching event handlers for document type: 1"}))
        << log;
    EXPECT_EQ(log.find("lmxSetting.json"), std::string::npos);

    KLV::KLVGlobals& g = KLV::Globals();
    EXPECT_TRUE(g.hostApp);
    EXPECT_TRUE(g.commandManager);
    // An ASSERT, because eventSink is dereferenced a few lines below.
    ASSERT_NE(g.eventSink, nullptr);
    EXPECT_NE(g.commandObject, nullptr);
    EXPECT_NE(g.pageHost, nullptr);
    EXPECT_EQ(g.cookie, 1);
    EXPECT_EQ(g.hostMajorVersion, 31);
    EXPECT_EQ(g.eventSink->documents.size(), 1u);
    EXPECT_EQ(app->SinkCount(host::kAppEvents), 1u);
    // The host notification is made at connect in its base state.
    ASSERT_TRUE(g.notification.notification);
    EXPECT_TRUE(g.notification.handler);
}

TEST_F(ConnectTest, HostMajorVersionFromTheRevisionText) {
    // 0 is the answer for a text without a usable version: empty, not a number, or too large for
    // an int. 13.9 also gives 0 while 14.0.0 gives 14, and a text without a dot, such as 2024, is
    // taken whole.
    const std::pair<const char*, int> cases[] = {
        {"31.2.0", 31}, {"14.0.0", 14}, {"13.9", 0}, {"", 0}, {"beta", 0}, {"2024", 2024}, {"99999999999999999", 0},
    };
    for (auto& [text, expected] : cases) EXPECT_EQ(KLV::HostMajorVersionOf(text), expected) << text;
}

TEST_F(ConnectTest, RefusedCallbackObjectAnswersSFalseAndDisconnectStillSavesAndClosesTheLog) {
    app->refuseCallbackInfo = true;
    Connect();
    // S_FALSE counts as a success code in COM, so a test with Failed() would miss this refusal;
    // the exact value has to be compared.
    EXPECT_EQ(app->ConnectResult(), com::S_FALSE);
    EXPECT_FALSE(app->AddinConnected());
    EXPECT_TRUE(InOrder(LogText(), {"Kelvane 2", "Globals initialized."}));
    // Connecting does not write the file. It appears only after the disconnect below, which has to
    // work even though the connection was refused.
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));

    app->DisconnectAddin();
    ASSERT_TRUE(std::filesystem::exists(SettingsFile()));
    EXPECT_NE(LogText().find("; End of log file."), std::string::npos);
}

TEST_F(ConnectTest, ConnectWithoutHostApplicationAnswersSFalse) {
    com::ComPtr<KLV::CKLVMain> addin = KLV::CKLVMain::Make();
    // 5 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so any write to the output would show.
    com::VARIANT_BOOL connected = 5;
    EXPECT_EQ(addin->ConnectToHost(nullptr, 3, &connected), com::S_FALSE);
    EXPECT_EQ(connected, 5);  // not written
    // A disconnect without a connection reports the missing host and still saves and closes.
    EXPECT_TRUE(com::Failed(addin->DisconnectFromHost(&connected)));
    EXPECT_TRUE(std::filesystem::exists(SettingsFile()));
    EXPECT_NE(LogText().find("; End of log file."), std::string::npos);
}

TEST_F(ConnectTest, DisconnectWritesEveryAddinKeyWithItsDefaultAndClosesTheLog) {
    Connect();
    app->DisconnectAddin();
    ASSERT_TRUE(std::filesystem::exists(SettingsFile()));
    EXPECT_FALSE(std::filesystem::exists(PrefFolder() / "lmxSetting.json"));
    const json j = json::parse(ReadFileText(SettingsFile()));
    // at() throws for a missing key, so each of these lines checks that the key was written as
    // well as its value.
    EXPECT_EQ(j.at("KLV_DisableImportPrompt"), false);
    EXPECT_EQ(j.at("KLV_CenterOnImport"), false);
    EXPECT_EQ(j.at("KLV_TopOfFeatureTree"), false);
    EXPECT_EQ(j.at("KLV_GenerateNormals"), false);
    EXPECT_EQ(j.at("KLV_FlipYAndZOnImport"), false);
    EXPECT_EQ(j.at("KLV_RebaseOnExport"), true);
    EXPECT_EQ(j.at("KLV_EnableGPUAcceleration"), false);
    EXPECT_EQ(j.at("KLV_CreateFixedPlane"), true);
    EXPECT_EQ(j.at("KLV_LineWidth"), 3.0);
    EXPECT_EQ(j.at("KLV_SelectedPointSize"), 3.0);
    EXPECT_EQ(j.at("KLV_UserUpdateChannelPreference"), "beta");
    EXPECT_EQ(j.at("KLV_AutoCheckForUpdates"), true);
    EXPECT_EQ(j.at("KLV_PointCloudSliceToleranceMult"), 0.001);
    // The viewer's keys share the file.
    EXPECT_TRUE(j.contains("LMXUI_SWidth"));

    const std::string log = LogText();
    EXPECT_TRUE(InOrder(log, {"Globals initialized.", "; End of log file."}));
    // Globals() still returns its object after the disconnect; only the members that point to the
    // host and the add-in's objects are emptied.
    KLV::KLVGlobals& g = KLV::Globals();
    EXPECT_FALSE(g.hostApp);
    EXPECT_FALSE(g.commandManager);
    EXPECT_EQ(g.eventSink, nullptr);
    EXPECT_EQ(g.pageHost, nullptr);
}

TEST_F(ConnectTest, StoredSettingsAreReadAndSurviveASecondConnection) {
    // The folder and file must exist before Connect(), which is when the settings are read.
    std::filesystem::create_directories(PrefFolder());
    WriteFileText(SettingsFile(), R"({"KLV_UserUpdateChannelPreference": "stable", "KLV_LineWidth": 5.5,
                                     "KLV_AutoCheckForUpdates": "yes", "Unrelated": 7})");
    Connect();
    KLV::KLVSettings& s = KLV::KLVSettings::Instance();
    EXPECT_EQ(s.userUpdateChannelPreference, "stable");
    EXPECT_EQ(s.lineWidth, 5.5);
    EXPECT_TRUE(s.autoCheckForUpdates);  // a value of the wrong type keeps the default
    // Changed only in memory: the unload has to write it to the file. The reference s is used
    // again after the second connect, so it relies on Instance() keeping the same object.
    s.generateNormals = true;
    app->UnloadAddin();

    Connect();
    EXPECT_EQ(app->ConnectResult(), com::S_OK);
    EXPECT_EQ(s.userUpdateChannelPreference, "stable");
    EXPECT_EQ(s.lineWidth, 5.5);
    EXPECT_TRUE(s.generateNormals);
    app->DisconnectAddin();
    const json j = json::parse(ReadFileText(SettingsFile()));
    EXPECT_EQ(j.at("KLV_GenerateNormals"), true);
    EXPECT_EQ(j.at("KLV_LineWidth"), 5.5);
    // A key the add-in does not know must come through both load and save cycles unchanged.
    EXPECT_EQ(j.at("Unrelated"), 7);
    // Two connections, two log sessions.
    const std::string log = LogText();
    const size_t first = log.find("Globals initialized.");
    ASSERT_NE(first, std::string::npos);
    // Searching from first + 1 skips the first match, so a hit proves that the second session
    // added to the log instead of replacing it.
    EXPECT_NE(log.find("Globals initialized.", first + 1), std::string::npos);
}

TEST_F(ConnectTest, ASecondConnectInTheSameProcessRereadsTheSettingsFile) {
    Connect();
    KLV::KLVSettings& s = KLV::KLVSettings::Instance();
    EXPECT_EQ(s.lineWidth, 3.0);
    // The library stays loaded (the test program holds it): the second connect runs in the same
    // process state.
    app->UnloadAddin();
    // Changed on disk while the add-in was off (by the user, or another session).
    json j = json::parse(ReadFileText(SettingsFile()));
    j["KLV_LineWidth"] = 7.5;
    j["KLV_UserUpdateChannelPreference"] = "stable";
    j["KLV_RebaseOnExport"] = false;
    WriteFileText(SettingsFile(), j.dump(4));

    Connect();
    ASSERT_EQ(app->ConnectResult(), com::S_OK);
    // The settings object still held 3.0 from the first session, so 7.5 shows that the file wins
    // over values left in memory.
    EXPECT_EQ(s.lineWidth, 7.5);
    EXPECT_EQ(s.userUpdateChannelPreference, "stable");
    EXPECT_FALSE(s.rebaseOnExport);
}

TEST_F(ConnectTest, AfterDisconnectHostEventsReachNothing) {
    hostsim::Document* part = app->NewDocument(host::kDocPart, "P");
    Connect();
    hostsim::View* view = app->ActiveViewOf(part);
    // These counts of 1 are the baseline: without them the zeros after the disconnect would also
    // pass if nothing had ever been attached.
    EXPECT_EQ(part->SinkCount(host::kPartEvents), 1u);
    EXPECT_EQ(view->SinkCount(host::kModelViewEvents), 1u);
    EXPECT_EQ(view->MouseObject()->SinkCount(host::kMouseEvents), 1u);
    app->DisconnectAddin();
    EXPECT_EQ(app->SinkCount(host::kAppEvents), 0u);
    EXPECT_EQ(part->SinkCount(host::kPartEvents), 0u);
    EXPECT_EQ(view->SinkCount(host::kModelViewEvents), 0u);
    EXPECT_EQ(view->MouseObject()->SinkCount(host::kMouseEvents), 0u);
    // Events after disconnect do nothing (and do not crash).
    app->NewDocument(host::kDocPart, "Later");
    // The click comes before the close because the view belongs to the part's document; neither
    // pointer is used once the document is closed.
    app->Click(0, 3, 4, view);
    app->CloseDocument(part);
    EXPECT_EQ(KLV::Globals().pendingButton, 0);
}
