/*
 * Checks how host documents are tracked from connect to close, and what a tracked document holds.
 * The event sink in the shared globals keeps one record per host document, so a test has to
 * connect before it can look one up. Loading a document gives it projects, a root node and a mesh
 * file path, while a newly created part has no root yet. The path and node tree tests need no
 * host; the assembly test drives the same kind of tree through host events. The last test covers
 * the global notification, which needs an open document to show on.
 */
#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/notification.h"
#include "addin_fixture.h"
#include "viewer/project.h"

using namespace kelvane::test;

namespace {
// The cast picks the IModelDoc interface that the sink's lookup takes. Before Connect there is no
// sink, and the result is null.
KLV::CSwDocument* Tracked(hostsim::Document* doc) {
    return KLV::Globals().eventSink ? KLV::Globals().eventSink->Find(static_cast<host::IModelDoc*>(doc)) : nullptr;
}
}  // namespace

using DocumentsTest = AddinTest;

TEST_F(DocumentsTest, DocumentsOpenBeforeAndAfterConnectAreTrackedOnce) {
    // Both documents exist before Connect, so connecting has to find and attach them itself. A
    // drawing and a part have different event sets, hence the separate sink counts.
    hostsim::Document* before = app->NewDocument(host::kDocPart, "Before");
    hostsim::Document* drawing = app->NewDocument(host::kDocDrawing, "Sheet");
    Connect();
    EXPECT_NE(Tracked(before), nullptr);
    EXPECT_NE(Tracked(drawing), nullptr);
    EXPECT_EQ(before->SinkCount(host::kPartEvents), 1u);
    EXPECT_EQ(drawing->SinkCount(host::kDrawingEvents), 1u);
    // Attached at connect: no mesh file is queued.
    EXPECT_FALSE(Tracked(before)->IsMeshLoadPending());
    EXPECT_NE(LogText().find("DocumentLoadNotify: current part not found"), std::string::npos);

    hostsim::Document* after = app->NewDocument(host::kDocAssembly, "After");
    ASSERT_NE(Tracked(after), nullptr);
    EXPECT_EQ(after->SinkCount(host::kAssemblyEvents), 1u);
    EXPECT_EQ(Tracked(after)->ViewCount(), 1u);
    EXPECT_NE(LogText().find("New document created of type: 2"), std::string::npos);
    // Before, Sheet and After: one record each.
    EXPECT_EQ(KLV::Globals().eventSink->documents.size(), 3u);

    // Activating a tracked document again attaches nothing twice.
    app->Activate(before);
    EXPECT_EQ(KLV::Globals().eventSink->documents.size(), 3u);
    EXPECT_EQ(before->SinkCount(host::kPartEvents), 1u);

    // A second view of a tracked document gets its own sink through the document's view event.
    hostsim::View* second = app->NewView(before);
    before->RaiseDocEvent(host::doc_event::PartViewNew);
    // The first view is still counted beside the new one.
    EXPECT_EQ(Tracked(before)->ViewCount(), 2u);
    EXPECT_EQ(second->SinkCount(host::kModelViewEvents), 1u);
}

TEST_F(DocumentsTest, ClosingADocumentUntracksItEvenBeforeItWasLoaded) {
    Connect();
    hostsim::Document* part = app->NewDocument(host::kDocPart, "Fresh");
    ASSERT_NE(Tracked(part), nullptr);
    // Closing must therefore cope with a document that has no node tree.
    EXPECT_EQ(Tracked(part)->root, nullptr);  // never loaded
    app->CloseDocument(part);
    EXPECT_TRUE(KLV::Globals().eventSink->documents.empty());
    EXPECT_NE(LogText().find("Detaching event handlers for document type: 1"), std::string::npos);
}

TEST_F(DocumentsTest, LoadedPartGetsProjectsRootAndAQueuedMeshFile) {
    // The file is saved before connecting, so opening it takes the load path rather than that of a
    // new document. The dot in the name shows that only the real extension is dropped.
    const std::filesystem::path path = SavePart("Bracket.v2");
    Connect();
    hostsim::Document* part = app->OpenDocument(path);
    KLV::CSwDocument* doc = Tracked(part);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->mainProject);
    ASSERT_TRUE(doc->removedProject);
    ASSERT_NE(doc->root, nullptr);
    EXPECT_EQ(doc->mainProject->name, "Bracket.v2");
    EXPECT_EQ(doc->root->name, "Bracket.v2");
    // No frame has run since the document was opened, and the mesh file is still waiting to be
    // read.
    EXPECT_TRUE(doc->IsMeshLoadPending());
    EXPECT_EQ(doc->meshFilePath, (tempDir() / "Bracket.v2.lxb").string());
}

TEST_F(DocumentsTest, MeshFileNameKeepsDotsOfFoldersAndName) {
    EXPECT_EQ(KLV::MeshFilePathOf("/a/b.c/part.prt"), "/a/b.c/part.lxb");
    // Only a dot after the last separator starts an extension. Cutting at the last dot of the
    // whole path would give "/a/b.lxb" here.
    EXPECT_EQ(KLV::MeshFilePathOf("/a/b.c/part"), "/a/b.c/part.lxb");
    // Backslashes must count as separators too, and only the last of several dots in the name is
    // cut.
    EXPECT_EQ(KLV::MeshFilePathOf("C:\\d.x\\p.q.prt"), "C:\\d.x\\p.q.lxb");
    EXPECT_EQ(KLV::MeshFilePathOf("part"), "part.lxb");
}

TEST_F(DocumentsTest, ComponentTreePathsTakeTheFirstChildOfEachName) {
    auto project = std::make_shared<LMX::LMXProject>();
    KLV::DocumentNode* root = KLV::MakeRootNode("Asm", nullptr);
    auto* sub = new KLV::DocumentNode();
    sub->name = "Sub-1";
    auto* leaf = new KLV::DocumentNode();
    leaf->name = "Part-1";
    leaf->project = project;
    sub->children.push_back(leaf);
    auto* twin = new KLV::DocumentNode();
    twin->name = "Sub-1";
    root->children.push_back(sub);
    // The twin has the same name as its sibling but no children, so a lookup that picked it would
    // not find Part-1.
    root->children.push_back(twin);

    // Identity rotation with the translation (5, 6, 7) in elements 12 to 14.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    EXPECT_TRUE(root->SetPlacementByPath("Sub-1/Part-1", m));
    EXPECT_EQ(leaf->placement.m[12], 5.0f);
    // A path fails if its last name is missing, and equally if its first one is.
    EXPECT_FALSE(root->SetPlacementByPath("Sub-1/Missing", m));
    EXPECT_FALSE(root->SetPlacementByPath("Nothing/Part-1", m));
    EXPECT_TRUE(root->SetVisibleByPath2("Sub-1", false, true));
    EXPECT_FALSE(sub->visible);
    EXPECT_TRUE(twin->visible);  // hidden behind the first of its name
    KLV::DocumentNode* found = nullptr;
    EXPECT_TRUE(root->FindNodeByPath("Sub-1/Part-1", &found));
    EXPECT_EQ(found, leaf);

    LMX::LMXEntity* scan = project->AddEntity(LMX::eMainList, nullptr);
    scan->SetName("Scan");
    scan->draw = true;
    // The last name of this path is an entity in the project of the node before it, not another
    // node.
    EXPECT_TRUE(root->SetEntityDrawByPath2("Sub-1/Part-1/Scan", true, false));
    EXPECT_FALSE(scan->draw);
    // Sub-1 has no project of its own, and the search does not go down to Part-1 to find the
    // entity.
    EXPECT_FALSE(root->SetEntityDrawByPath("Sub-1/Scan", true));

    // A deep copy keeps its own nodes and shares the project.
    KLV::DocumentNode copy(*root);
    ASSERT_EQ(copy.children.size(), 2u);
    EXPECT_NE(copy.children.front(), sub);
    EXPECT_EQ(copy.children.front()->children.front()->project.lock(), project);
    delete root;
    // Reading the copy after the original tree is deleted shows that it does not point into the
    // old nodes.
    EXPECT_EQ(copy.children.front()->children.front()->placement.m[12], 5.0f);
}

TEST_F(DocumentsTest, AssemblyRebuildPlacesItsComponentsFromTheHost) {
    Connect();
    hostsim::Document* part = app->NewDocument(host::kDocPart, "Pin");
    hostsim::Document* assembly = app->NewDocument(host::kDocAssembly, "Asm");
    hostsim::Placement placement;
    placement.translation = {1, 2, 3};
    app->AddComponent(assembly, part, "Pin-1", placement);
    app->Rebuild(assembly);  // no tree yet: nothing happens
    KLV::CSwDocument* doc = Tracked(assembly);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->root, nullptr);
    // The assembly was created, not opened from a file, so the load event that builds its tree is
    // raised by hand.
    assembly->RaiseDocEvent(host::doc_event::LoadFromStorage);
    ASSERT_NE(doc->root, nullptr);
    ASSERT_EQ(doc->root->children.size(), 1u);
    KLV::DocumentNode* node = doc->root->children.front();
    EXPECT_EQ(node->name, "Pin-1");
    // The component's node refers to the part document's own project and not to a copy of its
    // meshes.
    EXPECT_EQ(node->project.lock(), Tracked(part)->mainProject);

    placement.translation = {4, 5, 6};
    app->MoveComponent(assembly, "Pin-1", placement);
    // The child is fetched from the root again each time, so the checks do not depend on a node
    // surviving the update. No explicit Rebuild is needed after the move.
    EXPECT_EQ(doc->root->children.front()->placement.m[12], 4.0f);
    EXPECT_EQ(doc->root->children.front()->placement.m[14], 6.0f);

    app->SetComponentHidden(assembly, "Pin-1", true);
    EXPECT_FALSE(doc->root->children.front()->visible);
    app->DeleteFeature(assembly, "Pin-1");
    // Deleting the component removes its node, whereas hiding it only clears the visible flag.
    EXPECT_TRUE(doc->root->children.empty());
}

TEST_F(DocumentsTest, NotificationShowsOnTheActiveDocumentAndRestoresItsBaseState) {
    Connect();
    KLV::KLVGlobalNotification& n = KLV::Globals().notification;
    // Without a document nothing is shown and nothing is raised.
    n.Show("Title", "Nothing to show on");
    EXPECT_TRUE(app->Notifications().empty());

    app->NewDocument(host::kDocPart, "P");
    n.ClearCallbacks();
    // Severity and flag are set once, before two calls to Show. The first message carries 2 and
    // false; the second is back at the base values 0 and true.
    n.notification->SetSeverity(2);
    n.notification->SetFlag(false);
    n.Show("Far From Origin", "Mesh is far away");
    n.Show("Second", "Plain");
    ASSERT_EQ(app->Notifications().size(), 2u);
    EXPECT_EQ(app->Notifications()[0].title, u"Far From Origin");
    EXPECT_EQ(app->Notifications()[0].severity, 2);
    EXPECT_FALSE(app->Notifications()[0].flag);
    EXPECT_EQ(app->Notifications()[1].message, u"Plain");
    EXPECT_EQ(app->Notifications()[1].severity, 0);
    EXPECT_TRUE(app->Notifications()[1].flag);
}
