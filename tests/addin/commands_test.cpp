/*
 * Checks what the add-in registers with a simulated host and how it answers that host: the command
 * group with its tabs and context menu entries, the enable states, and the opening and closing of
 * pages. Each test calls Connect() first, then compares the simulator's records, reached through
 * app, with the add-in's own tables, globals and enable_state functions. An open page links the
 * last two tests, because it switches commands off until it is closed or refused.
 */
#include "addin/commands.h"
#include "import_helpers.h"
#include "pages/import_page.h"
#include "pages/page_host.h"

using namespace kelvane::test;

namespace {

bool EndsWith(const host::Text& text, const std::string& end) {
    const std::string s = com::Utf16ToUtf8(text);
    // The size test has to come first: for a text shorter than end the unsigned subtraction would
    // wrap and compare would throw.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

using CommandsTest = ImportTest;

TEST_F(CommandsTest, GroupHoldsTheTwentyCommandsTheirTabsAndTheContextMenus) {
    Connect();
    hostsim::CommandManager* manager = app->Commands();
    ASSERT_EQ(manager->groups.size(), 1u);
    hostsim::CommandGroup* group = manager->groups[0].Get();
    EXPECT_EQ(com::Utf16ToUtf8(group->title), "Kelvane 2");
    EXPECT_TRUE(group->toolbar && group->menu && group->active);
    ASSERT_EQ(group->items.size(), 20u);
    const auto& table = KLV::CommandTable();
    // Table row, group item and image index run in step, so inserting or moving a table row also
    // changes the image index of the items after it. The item's name is compared with the
    // callback, not with the tooltip.
    for (size_t i = 0; i < 20; ++i) {
        const hostsim::CommandItem& item = group->items[i];
        EXPECT_EQ(item.name, table[i].callback);
        EXPECT_EQ(item.callback, table[i].callback);
        EXPECT_EQ(item.enableMethod, table[i].enableMethod);
        EXPECT_EQ(item.imageIndex, int(i));
        EXPECT_EQ(item.userId, 1);
        EXPECT_EQ(item.options, 2);
    }
    EXPECT_EQ(com::Utf16ToUtf8(group->items[0].tooltip), "Import");
    EXPECT_EQ(com::Utf16ToUtf8(group->items[6].tooltip), "Apply Coord System");
    EXPECT_EQ(com::Utf16ToUtf8(group->items[19].enableMethod), "SettingsEnabled");
    ASSERT_EQ(group->iconList.size(), 1u);
    EXPECT_TRUE(EndsWith(group->iconList[0], "icons/toolbar.png"));
    ASSERT_EQ(group->mainIconList.size(), 1u);
    EXPECT_TRUE(EndsWith(group->mainIconList[0], "icons/KelvaddLarge.png"));

    // One tab per document type (assembly, drawing, part), the commands in seven runs.
    auto checkTabs = [&] {
        // A failed ASSERT in here leaves only the lambda; the test itself goes on with the next
        // statement.
        ASSERT_EQ(manager->tabs.size(), 3u);
        const int types[3] = {host::kDocAssembly, host::kDocDrawing, host::kDocPart};
        for (size_t t = 0; t < 3; ++t) {
            hostsim::CommandTab* tab = manager->tabs[t].Get();
            EXPECT_EQ(tab->docType, types[t]);
            EXPECT_EQ(com::Utf16ToUtf8(tab->title), "Kelvane 2");
            std::vector<size_t> runs;
            for (auto& box : tab->boxes) runs.push_back(box->commands.size());
            // The runs add up to 4 + 3 + 2 + 4 + 3 + 3 + 1 = 20, the size of the group. The last
            // run holds one command, so its element 0 has to be item 19.
            EXPECT_EQ(runs, (std::vector<size_t>{4, 3, 2, 4, 3, 3, 1}));
            EXPECT_EQ(tab->boxes.back()->commands[0], std::make_pair(group->items[19].commandId, 2));
        }
    };
    checkTabs();
    // Made again (as at a second connect): the tabs of that title are replaced, not added.
    std::vector<int32_t> ids, styles;
    for (size_t i = 0; i < 20; ++i) {
        // Ids come from the group and styles from the table, both by the same index, so the two
        // lists stay parallel for CreateCommandTabs.
        ids.push_back(group->items[i].commandId);
        styles.push_back(table[i].tabTextStyle);
    }
    // The title has to equal that of the existing tabs. Were those kept, the second checkTabs
    // would count six tabs instead of three.
    EXPECT_TRUE(KLV::CreateCommandTabs(ids, styles, u"Kelvane 2"));
    checkTabs();

    const auto& menus = app->ContextMenuItems();
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(com::Utf16ToUtf8(menus[0].hint), "Show / Hide Mesh");
    EXPECT_EQ(com::Utf16ToUtf8(menus[1].callback), "ZoomToMesh");
    for (const auto& m : menus) {
        EXPECT_EQ(m.docType, host::kDocPart);
        EXPECT_EQ(m.selectionType, 22);
        EXPECT_EQ(com::Utf16ToUtf8(m.customName), "MacroFeature");
        EXPECT_EQ(com::Utf16ToUtf8(m.enableMethod), "MeshSelectedEnabled");
        ASSERT_EQ(m.icons.size(), 1u);
    }
    EXPECT_TRUE(EndsWith(menus[0].icons[0], "icons/EyeIcon.bmp"));
}

// The steps build on one another, so their order matters: no document, wrong document types, an
// empty part, a loaded mesh, a selected mesh, an open page. CommandState asks by method name
// through the simulated host, while the enable_state calls ask the add-in directly.
TEST_F(CommandsTest, EnableStatesFollowTheDocumentTheMeshesAndTheOpenPage) {
    Connect();
    // No document: disabled, and the sketch tools answer without failing the host's poll.
    EXPECT_EQ(app->CommandState("ImportMeshEnabled"), 0);
    // Settings needs no document; in this test only the open page further down turns it off.
    EXPECT_EQ(KLV::enable_state::Settings(), 1);
    EXPECT_EQ(KLV::enable_state::SnapSlice(), 0);
    EXPECT_EQ(KLV::enable_state::FitSlice(), 0);
    EXPECT_EQ(app->CommandState("ProjectEnabled"), 0);
    EXPECT_EQ(KLV::enable_state::EnablePMP(), 0);

    app->NewDocument(host::kDocAssembly, "A");
    EXPECT_EQ(app->CommandState("ImportMeshEnabled"), 0);
    app->NewDocument(host::kDocDrawing, "D");
    EXPECT_EQ(app->CommandState("ImportMeshEnabled"), 0);
    hostsim::Document* part = NewPart("P");
    EXPECT_EQ(app->CommandState("ImportMeshEnabled"), 1);
    EXPECT_EQ(KLV::enable_state::EnablePMP(), 1);
    EXPECT_EQ(KLV::enable_state::MeshLoaded(), 0);
    EXPECT_EQ(KLV::enable_state::HideMesh(), 0);

    StartImport({Tetra()});
    AcceptAndRun();
    EXPECT_EQ(KLV::enable_state::MeshLoaded(), 1);
    EXPECT_EQ(KLV::enable_state::HideMesh(), 1);
    EXPECT_EQ(KLV::enable_state::HideSolids(false), 1);
    // A state is a number, not a yes or no: the same call gives 1 for false and 3 for true.
    EXPECT_EQ(KLV::enable_state::HideSolids(true), 3);
    EXPECT_EQ(KLV::enable_state::ClipSphere(), 1);
    // Importing a mesh does not select it, so this state stays 0 until the feature is selected by
    // name.
    EXPECT_EQ(KLV::enable_state::MeshSelected(), 0);
    app->SelectFeature(part, "assimp_binary");
    EXPECT_EQ(KLV::enable_state::MeshSelected(), 1);
    EXPECT_EQ(KLV::enable_state::MoveMesh(), 1);
    EXPECT_EQ(KLV::enable_state::AlignMesh(), 0);  // the part has no body to align to
    // A sketch tool needs an active sketch as well.
    EXPECT_EQ(KLV::enable_state::SnapSlice(), 0);

    // Show / Hide Mesh, Zoom To Mesh and Draw Mode do their work: their states are the computed ones.
    EXPECT_EQ(app->CommandState("MeshSelectedEnabled"), 1);
    EXPECT_EQ(app->CommandState("MeshLoadedEnable"), 1);
    // An open page disables the page commands; Hide Meshes and Hide Solids keep their states.
    StartImport({Tetra()});
    // Stops the test if no page opened, since the zeros below are meant to be caused by the page
    // alone.
    ASSERT_NE(app->OpenPage(), nullptr);
    EXPECT_EQ(app->CommandState("ImportMeshEnabled"), 0);
    EXPECT_EQ(KLV::enable_state::MeshLoaded(), 0);
    EXPECT_EQ(KLV::enable_state::MeshSelected(), 0);
    EXPECT_EQ(KLV::enable_state::Settings(), 0);
    EXPECT_EQ(KLV::enable_state::ClipSphere(), 0);
    EXPECT_EQ(KLV::enable_state::HideMesh(), 1);
    EXPECT_EQ(KLV::enable_state::HideSolids(false), 1);
    app->ClosePage(false);
    EXPECT_EQ(app->CommandState("ImportMeshEnabled"), 1);
    EXPECT_EQ(KLV::enable_state::Settings(), 1);
}

TEST_F(CommandsTest, PageHostOpensOnePageAtATime) {
    Connect();
    NewPart();
    StartImport({Tetra()});
    KLV::CUserPropertyManagerPage* pages = KLV::Globals().pageHost;
    ASSERT_TRUE(pages->holdsPage);
    // The cast is unchecked and relies on the import page having just been opened. The pointer is
    // later compared only as an address, because closing the page may release the handler.
    KLV::PMPImportMeshHandler* first = static_cast<KLV::PMPImportMeshHandler*>(pages->handler);

    // A second page closes the first before it is made; the options are 7 again afterwards.
    KLV::PMPImportMeshHandler* second = nullptr;
    ASSERT_EQ(KLV::CreateHandler(&second), com::S_OK);
    com::ComPtr<KLV::PMPImportMeshHandler> keep(second);
    // 263 is 256 + 7, one bit more than the usual options. The value serves a single OpenPage: the
    // new page receives 263 and the page host is back at 7.
    pages->options = 263;
    pages->OpenPage(u"Second", second);
    EXPECT_EQ(pages->options, 7);
    EXPECT_EQ(pages->handler, second);
    EXPECT_NE(pages->handler, first);
    EXPECT_TRUE(InOrder(LogText(), {"Initializing Page: Import Mesh", "Page closed.", "Initializing Page: Second"}));
    hostsim::Page* page = app->CurrentPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(com::Utf16ToUtf8(page->title), "Second");
    EXPECT_EQ(page->options, 263);

    // The handler answers E_NOTIMPL for every operation the import page does not handle.
    for (int position = 1; position <= 37; ++position) {
        // Six of the 37 positions are skipped as handled by the import page, which leaves 31 that
        // must answer E_NOTIMPL. A newly handled operation has to be added to this list.
        if (position == 2 || position == 3 || position == 4 || position == 14 || position == 16 || position == 20) continue;
        EXPECT_EQ(app->CallHandlerPosition(position), com::E_NOTIMPL) << position;
    }
    pages->ClosePage();
    EXPECT_FALSE(pages->holdsPage);
    EXPECT_EQ(KLV::Globals().currentPage, nullptr);

    // A page the host refuses is released at once; nothing is shown.
    app->refusePages = true;
    StartImport({Tetra()});
    EXPECT_FALSE(pages->holdsPage);
    EXPECT_EQ(pages->handler, nullptr);
    EXPECT_EQ(app->OpenPage(), nullptr);
    // The command is enabled again, so a refused page must not be left behind as the open one.
    EXPECT_EQ(KLV::enable_state::ImportMesh(), 1);
}
