/*
 * Drives the add-in's update check with a temporary folder in place of the download server. A test
 * publishes a manifest, calls CheckForUpdates and then looks at the recorded questions, error
 * boxes and shell calls. The server address, the allowed protocols and the message box handler are
 * global settings, which the fixture sets before each of its tests and resets afterwards. Version
 * comparison and the manifest search need none of this and are tested as plain functions.
 */
#include <filesystem>
#include <fstream>

#include "addin/updater.h"
#include "addin_fixture.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/files.h"

using namespace kelvane::test;

namespace {

// A download server in a temporary folder, reached through file:// addresses.
class UpdaterTest : public AddinTest {
protected:
    // The base class goes first here and last in TearDown, so its set-up surrounds the changes to
    // the global settings.
    void SetUp() override {
        AddinTest::SetUp();
        win32::sim::ClearRecords();
        win32::SetAllowedDownloadProtocols("https,file");
        KLV::SetUpdateServer("file://" + (tempDir() / "server").string());
        // The handler reads the answer when a box appears, so a test can change it after SetUp. It
        // holds a pointer to the fixture and must be removed before the fixture is destroyed.
        win32::sim::SetMessageBoxHandler([this](const win32::MessageBoxCall& call) {
            questions.push_back(call.text);
            return answer;
        });
    }
    void TearDown() override {
        win32::sim::SetMessageBoxHandler(nullptr);
        win32::SetAllowedDownloadProtocols("https");
        KLV::SetUpdateServer("");
        AddinTest::TearDown();
    }
    // This must match the path the updater builds below the server address; with another layout no
    // manifest is found and no update is offered.
    std::filesystem::path Channel(const std::string& channel) const {
        return tempDir() / "server/public/LumenoLauncher/Kelvane2" / channel;
    }
    void Publish(const std::string& channel, const std::string& manifest) const {
        std::filesystem::create_directories(Channel(channel));
        WriteFileText(Channel(channel) / "manifest.json", manifest);
    }
    // An installer file on the server and a manifest naming it with the given digest text.
    void PublishInstaller(const std::string& channel, const std::string& version, const std::string& hash,
                          const std::string& scheme = "file://") const {
        // The first manifest is a placeholder whose only use is to create the channel folder, so
        // that the installer can be written into it. The real manifest replaces it below.
        Publish(channel, "{}");
        const std::filesystem::path installer = Channel(channel) / "setup.exe";
        WriteFileText(installer, "installer bytes");
        Publish(channel, R"({"version": ")" + version + R"(", "url": ")" + scheme + installer.string() +
                             R"(", "hash": ")" + hash + R"("})");
    }
    static std::string DigestOf(const std::string& text) {
        win32::Sha256 sha;
        sha.Update(text.data(), text.size());
        const auto d = sha.Final();
        return win32::ToHex(d->data(), d->size());
    }
    // Picks the error boxes by caption out of everything recorded since the last ClearRecords; a
    // test with several cases has to clear the records between them.
    std::vector<std::string> ErrorTexts() const {
        std::vector<std::string> out;
        for (const auto& box : win32::sim::MessageBoxes())
            if (box.caption == "Update Error") out.push_back(box.text);
        return out;
    }

    // Private download folders in the temporary folder.
    static int UpdateFolders() {
        // The temporary folder may already hold such entries, so the number means something only
        // when compared with an earlier count. The rfind call with position 0 is a prefix test.
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(win32::TempFolder()))
            if (entry.path().filename().string().rfind("Kelvane 2 Update", 0) == 0) ++n;
        return n;
    }

    // Declining is the default: an offer is recorded but goes no further unless a test sets IDYES.
    int answer = win32::IDNO;
    std::vector<std::string> questions;
};

TEST(Versions, CompareDottedIntegersAndNeverTakeGarbageForNewer) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Missing parts count as zero, and parts compare as numbers, so 10.0 beats 9.9.9 although "1"
    // sorts before "9". Text that is not a number, an empty version or a part too large for a
    // 32-bit integer gives 0 here, on whichever side it stands. A result of 0 therefore means "not
    // newer" and does not prove that the two are equal.
    for (const Case& c : {Case{"2.0.0.19.0", "2.0.0.19", 0}, Case{"2.0.0.19", "2.0.0.20", -1}, Case{"2.1", "2.0.5", 1},
                          Case{"10.0", "9.9.9", 1}, Case{" 3", "2", 1}, Case{"2.0.0.19b", "2.0.0.19", 0},
                          Case{"2.x", "2.0", 0}, Case{"2.0", "2.x", 0}, Case{"99999999999.0", "2.0", 0},
                          Case{"", "2.0", 0}}) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(KLV::CompareVersions(c.a, c.b), c.expected);
    }
}

TEST(Versions, ManifestValuesAreFoundByPlainSearch) {
    const std::string text = R"({"version": 2, "url": "https://x/setup.exe", "hash": "sha256:AB cd"})";
    EXPECT_EQ(KLV::FindManifestValue(text, "version"), "url");  // the next quoted text after the colon
    // The search returns the value as written; prefix, case and blanks are dealt with in
    // FetchUpdateManifest.
    EXPECT_EQ(KLV::FindManifestValue(text, "hash"), "sha256:AB cd");
    EXPECT_EQ(KLV::FindManifestValue(text, "missing"), "");
    // A manifest cut off after the colon has no quoted text left, which gives an empty value like
    // a missing key.
    EXPECT_EQ(KLV::FindManifestValue(R"({"version": )", "version"), "");
}

TEST_F(UpdaterTest, ManifestHashIsNormalised) {
    // The prefix is dropped whatever its case, blanks and the tab are removed and the digits
    // become lower case: "SHA256: AB CD\tEF 01" ends as "abcdef01".
    Publish("stable", "{\"version\": \"2.0.1\", \"url\": \"https://x\", \"hash\": \"SHA256: AB CD\tEF 01\"}");
    const KLV::UpdateManifest m = KLV::FetchUpdateManifest("stable");
    EXPECT_EQ(m.version, "2.0.1");
    EXPECT_EQ(m.url, "https://x");
    EXPECT_EQ(m.channel, "stable");
    EXPECT_EQ(m.hash, "abcdef01");
    // No manifest: every value empty but the channel.
    const KLV::UpdateManifest none = KLV::FetchUpdateManifest("beta");
    EXPECT_EQ(none.version, "");
    EXPECT_EQ(none.channel, "beta");
}

TEST_F(UpdaterTest, ChannelsDecideWhichVersionIsOffered) {
    struct Case {
        const char* preference;
        const char* stable;
        const char* beta;
        bool offered;
        const char* question;
    };
    const Case cases[] = {
        {"beta", "2.0.1.0", "2.0.1.0", true, "A new stable version is available: 2.0.1.0\nUpdate now?"},
        {"BETA", "2.0.5", "2.1", true, "A new beta version is available: 2.1\nUpdate now?"},
        {"stable", "2.0.5", "2.1", true, "A new stable version is available: 2.0.5\nUpdate now?"},
        {"", "2.0.0.19", "2.1", false, ""},
        {"nightly", "2.0.0.19.0", "2.1", false, ""},
        {"beta", "2.x", "2.0.0.18", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preference) + " " + c.stable + " " + c.beta);
        // The fixture lives through all the rows, so the questions of the previous row have to go
        // first.
        questions.clear();
        // The address and digest can stay empty because the question is answered with No and
        // nothing is downloaded.
        Publish("stable", std::string(R"({"version": ")") + c.stable + R"(", "url": "", "hash": ""})");
        Publish("beta", std::string(R"({"version": ")") + c.beta + R"(", "url": "", "hash": ""})");
        // The result says whether an update was offered, not whether the user accepted it.
        EXPECT_EQ(KLV::CheckForUpdates(c.preference), c.offered);
        if (c.offered) {
            ASSERT_EQ(questions.size(), 1u);
            EXPECT_EQ(questions[0], c.question);
        } else {
            EXPECT_TRUE(questions.empty());
        }
    }
}

TEST_F(UpdaterTest, InstallerIsOpenedOnlyWhenItsDigestMatches) {
    answer = win32::IDYES;
    const int foldersBefore = UpdateFolders();
    // The digest is well formed but belongs to other text, so the download itself succeeds and
    // only the comparison fails.
    PublishInstaller("stable", "2.1", "sha256:" + DigestOf("not the installer"));
    EXPECT_TRUE(KLV::CheckForUpdates("stable"));
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Downloaded installer failed integrity check. Update aborted."});
    EXPECT_TRUE(win32::sim::ShellCalls().empty());
    EXPECT_EQ(UpdateFolders(), foldersBefore) << "the refused download is removed";

    // An installer outside the server's protocol (here http) is not downloaded.
    win32::sim::ClearRecords();
    // The digest is correct this time, which leaves the scheme as the only reason for the failure.
    PublishInstaller("stable", "2.1", DigestOf("installer bytes"), "http://");
    EXPECT_TRUE(KLV::CheckForUpdates("stable"));
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Failed to download installer."});

    // The right digest (upper case, spaced): the installer, in a private folder of its own, is opened.
    win32::sim::ClearRecords();
    std::string spaced = DigestOf("installer bytes");
    for (char& ch : spaced) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    // Together with the upper case this matches only if the manifest's digest is normalised before
    // it is compared.
    spaced.insert(8, " ");
    PublishInstaller("stable", "2.1", spaced);
    EXPECT_TRUE(KLV::CheckForUpdates("stable"));
    EXPECT_TRUE(ErrorTexts().empty());
    const auto shell = win32::sim::ShellCalls();
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_EQ(shell[0].verb, "open");
    const std::filesystem::path opened = shell[0].file;
    EXPECT_EQ(opened.filename(), "Kelvane 2 Installer.exe");
    // The installer's folder sits directly in the temporary folder. Comparing with equivalent
    // accepts two spellings of the same directory, which comparing the paths as text would not.
    EXPECT_TRUE(std::filesystem::equivalent(opened.parent_path().parent_path(), win32::TempFolder()));
    EXPECT_EQ(ReadFileText(opened), "installer bytes");
    const auto perms = std::filesystem::status(opened.parent_path()).permissions();
    // No permission bit for group or others may be set: only the owner can reach the installer
    // between its check and its start.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    // After a success the updater leaves the folder in place, since the opened installer still
    // needs its file, so the test removes it.
    std::filesystem::remove_all(opened.parent_path());
}

TEST_F(UpdaterTest, NoServerOrNoManifestOffersNothingSilently) {
    // Nothing has been published, so the server address is set but holds no manifest.
    EXPECT_FALSE(KLV::CheckForUpdates("beta"));
    KLV::SetUpdateServer("");
    EXPECT_FALSE(KLV::CheckForUpdates("beta"));
    // This looks at all the recorded boxes, so an error box would fail the test as much as a
    // question.
    EXPECT_TRUE(win32::sim::MessageBoxes().empty());
}

}  // namespace
