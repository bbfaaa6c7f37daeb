// The share dialog: address checks, size estimate and limit, the payload read back by our LXB and
// PNG readers, "Send" through the hooks, and the form in real frames.
#include <cstring>

#include "analysis/share_dialog.h"
#include "formats/image_file.h"
#include "formats/lxb_file.h"
#include "framework/hooks.h"
#include "framework/stream_holder.h"
#include "support/panel_driver.h"
#include "viewer/modal_popup.h"
#include "viewer/project.h"
#include "viewer/render.h"
#include "viewer/toasts.h"
#include "viewer/ui_state.h"

namespace {

using namespace LMX;

TEST(ShareRecipients, AddressesAndLists) {
    struct Case {
        const char* text;
        bool valid;
    } emails[] = {
        {"a.b-c+d@example.org", true}, {"  user@mail.example.com \t", true}, {"user@example.c", false},
        {"user@@example.com", false},  {"user example.com", false},          {"@example.com", false},
        {"", false},
    };
    for (const Case& c : emails) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidEmail(c.text), c.valid);
    }
    // An empty list is valid and empty entries between semicolons are passed over, so a trailing
    // semicolon does no harm. One bad entry among those looked at fails the whole list.
    struct ListCase {
        std::string text;
        bool valid;
    } lists[] = {
        {"", true},
        {"a@b.cd;e@f.gh", true},
        {"a@b.cd;;e@f.gh;", true},
        {"a@b.cd;bad", false},
        {"a@b.cd;a@b.cd;a@b.cd;a@b.cd;a@b.cd;bad", true},  // only the first five are looked at
        {std::string(300, 'a') + "@b.cd", false},           // longer than any address
        {std::string(3000, ';'), false},                    // refused before any pattern runs
    };
    for (const ListCase& c : lists) {
        // The trace is cut to 40 characters because two of the cases are hundreds or thousands of
        // characters long.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(ValidateRecipientList(c.text, kMaxShareRecipients), c.valid);
    }
    // The second argument is a set of characters, stripped from both ends only: the inner space
    // stays, and text made up of nothing else becomes empty.
    EXPECT_EQ(TrimChars("  x y \n", " \n"), "x y");
    EXPECT_EQ(TrimChars(" \t ", " \t"), "");
}

TEST(ShareSize, EstimateAndTheLimitOfWhatIsSent) {
    LMXMeshExt mesh;
    mesh.vertices.resize(1000);
    mesh.faces.resize(1000);
    // A vertex and a face together count 24 bytes, so 1000 of each give 24000.
    EXPECT_EQ(EstimateMeshBytes(mesh), 24000u);
    mesh.texture.width = 10;
    mesh.texture.height = 2;
    mesh.texture.format = 16;
    // The 10 by 2 texture adds 60 bytes, three for each of its 20 pixels, even with format set to
    // 16.
    EXPECT_EQ(EstimateMeshBytes(mesh), 24060u);

    const uint64_t gib2 = 2 * kUploadSizeLimit, mib10 = 10 * 1048576ull;
    uint64_t shown = 0;
    std::string text;
    bool ok = true;
    // The first argument picks which of the two sizes counts: 0 takes the total, 1 the selection.
    // The chosen size also comes back through shown.
    FormatUploadSize(0, shown, gib2, mib10, text, ok);
    EXPECT_EQ(shown, gib2);
    EXPECT_EQ(text, "Upload Size: 2048MB \xEF\x81\x97");  // "All" would send 2 GiB: refused
    EXPECT_FALSE(ok);
    FormatUploadSize(1, shown, gib2, mib10, text, ok);
    EXPECT_EQ(text, "Upload Size: 10MB \xEF\x81\x98");
    EXPECT_TRUE(ok);
    FormatUploadSize(1, shown, mib10, 0, text, ok);
    EXPECT_FALSE(ok);  // nothing selected to send
}

// The dialog keeps its state in globals, so each test must start with them reset, or recipients,
// toasts and hooks would carry over from the test before.
class ShareTest : public kelvane::test::PanelTest {
protected:
    LMXProject& main = LMXProject::Global();
    std::vector<UploadData> uploads;  // copies of what the hook received

    void SetUp() override {
        ResetHooks();
        ToastQueue().clear();
        GetModalPopup() = ModalPopup();
        ShareRecipients().clear();
        ShareScope() = 0;
        ShareState() = UploadData();
        SetActiveUIList(nullptr);
        StartImGui(true, 900, 700);
        // If this assertion fails, GoogleTest skips the test body but still runs TearDown.
        ASSERT_TRUE(LMXRender::Instance().Init());
        main.Clear();
        body = [] { DrawModalPopup(); };
    }
    // The upload hook set by LogIn captures this fixture, so the hooks must be reset before the
    // fixture is destroyed.
    void TearDown() override {
        main.Clear();
        ResetHooks();
        ToastQueue().clear();
        GetModalPopup() = ModalPopup();
        PanelTest::TearDown();
    }
    // The triangle is drawn but not selected: it is sent with scope 0 and left out with scope 1.
    LMXEntity* AddTriangle(const std::string& name) {
        LMXMesh tri;
        tri.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        tri.faces = {{0, 1, 2}};
        LMXEntity* e = main.AddEntity(eMainList, &tri);
        e->SetName(name);
        e->draw = true;
        return e;
    }
    void LogIn(bool accept) {
        LoggedInHook() = [](std::string& user) {
            user = "someone";
            return true;
        };
        UploadHook() = [this, accept](UploadData* data) {
            uploads.push_back(*data);
            return accept;
        };
    }
    // The empty check comes first because back() on an empty queue is undefined; a missing toast
    // then shows up as a plain mismatch.
    static std::string LastToast() { return ToastQueue().empty() ? "" : ToastQueue().back().content; }
};

TEST_F(ShareTest, SendResultsAndThePayloadReadsBackAsLxbThenPng) {
    UploadData data;
    LMXImage thumbnail;
    thumbnail.width = 4;
    thumbnail.height = 3;
    thumbnail.format = 24;
    thumbnail.Resize();
    thumbnail.pixels[0] = 200;
    EXPECT_EQ(data.Send({}, thumbnail, "a@b.cd", ""), eUploadNothing);
    LMXEntity* mesh = AddTriangle("Part");
    // Even a refused send has already filled in the name and recipients, as the next two checks
    // show.
    EXPECT_EQ(data.Send({&mesh->mesh}, thumbnail, "a@b.cd", "{\"x\":1}"), eUploadRefused);  // no uploader
    EXPECT_EQ(data.name, "Part");
    EXPECT_EQ(data.recipients, "a@b.cd");
    LogIn(true);
    EXPECT_EQ(data.Send({&mesh->mesh}, thumbnail, "a@b.cd", "{\"x\":1}"), eUploadAccepted);
    // The payload is the project bytes followed directly by the image bytes. The same object was
    // sent once before, so this sum would also expose leftovers of that send. The reads below use
    // both sizes as offset and length.
    ASSERT_EQ(data.projectBytes + data.imageBytes, data.payload.size());
    ASSERT_GT(data.projectBytes, 0u);

    StreamHolder lxb;
    ASSERT_TRUE(lxb.OpenMemory());
    lxb.OutputStream()->write(reinterpret_cast<const char*>(data.payload.data()), std::streamsize(data.projectBytes));
    lxb.OutputStream()->seekg(0);
    std::vector<LMXMeshExt*> meshes;
    std::vector<std::unique_ptr<LMXMeshExt>> owned;
    std::string text;
    // The raw pointers in meshes stay valid while owned grows, since only the unique_ptrs move.
    ASSERT_TRUE(ReadLXBFile(&lxb, [&] { return owned.emplace_back(std::make_unique<LMXMeshExt>()).get(); }, meshes, text));
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0]->name, "Part");
    EXPECT_EQ(meshes[0]->faces.size(), 1u);
    EXPECT_EQ(text, "{\"x\":1}");

    StreamHolder png;
    ASSERT_TRUE(png.OpenMemory());
    png.OutputStream()->write(reinterpret_cast<const char*>(data.payload.data() + data.projectBytes),
                              std::streamsize(data.imageBytes));
    png.OutputStream()->seekg(0);
    LMXImage back;
    ASSERT_TRUE(ReadImage(&png, &back));
    EXPECT_EQ(back.width, 4u);
    EXPECT_EQ(back.height, 3u);
    EXPECT_EQ(back.pixels[0], 200);
}

TEST_F(ShareTest, SendFromTheFormChecksLoginAndRecipients) {
    AddTriangle("A");
    ShareRecipients() = {"a@b.cd"};
    // Login is checked before the recipients, so a valid address does not help here.
    EXPECT_EQ(SendShareForm(), -1);
    EXPECT_EQ(LastToast(), "You must be logged in!");
    LogIn(true);
    ShareRecipients() = {"a@b.cd", "", "bad"};
    EXPECT_EQ(SendShareForm(), -1);
    // Fields are numbered from 1 and empty ones are skipped but still counted, so the bad entry at
    // index 2 is reported as 3.
    EXPECT_EQ(LastToast(), "Email recipient 3 is not valid. Please check.");
    ShareRecipients() = {"a@b.cd;nope"};
    EXPECT_EQ(SendShareForm(), -1);
    // A field holding several addresses gets this general message instead of a field number.
    EXPECT_EQ(LastToast(), "Not all email addresses are valid. Please check.");
    ShareRecipients() = {"a@b.cd", ""};
    EXPECT_EQ(SendShareForm(), eUploadAccepted);
    // One upload in total shows that the forms rejected after login never reached the hook.
    ASSERT_EQ(uploads.size(), 1u);
    // Each filled field is followed by a semicolon, and the empty one adds nothing.
    EXPECT_EQ(uploads[0].recipients, "a@b.cd;");
    EXPECT_EQ(LastToast(), "Upload completed.");
    ShareScope() = 1;  // nothing selected: nothing to send
    EXPECT_EQ(SendShareForm(), eUploadNothing);
    EXPECT_EQ(ShareState().message, "No meshes selected to upload.");
}

TEST_F(ShareTest, FormShowsTheUploadersMessageAsTextAndSendAsksForALogin) {
    AddTriangle("A");
    OpenShareDialog();
    Steps(3);
    // ImGui finds a window by its full name, including the part after ## that is not displayed.
    ImGuiWindow* window = ImGui::FindWindowByName("Share This Project##LMXModalPopup");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PressItem(window, "Send", window->Pos.x + window->WindowPadding.x + 8));
    EXPECT_EQ(LastToast(), "You must be logged in!");
    // An uploader's message is outside text: format characters in it are shown as they are.
    ShareState().message = "quota 100% used %s %n";
    // One frame moves the message into a toast and empties it, so it is shown once.
    Step();
    EXPECT_EQ(LastToast(), "quota 100% used %s %n");
    EXPECT_TRUE(ShareState().message.empty());
    Key(ui::kVkEscape);
    EXPECT_FALSE(GetModalPopup().open);
}

}  // namespace
