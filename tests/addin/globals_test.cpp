/*
 * Checks the add-in's global values, its module path helpers and the accessors for the host's
 * current objects. The first two tests never connect to a host. The accessor test moves from no
 * host, to a connected host with a part, to a host whose part was closed, so its steps depend on
 * their order.
 */
#include "addin/globals.h"
#include "addin_fixture.h"

using namespace kelvane::test;

using GlobalsTest = AddinTest;

TEST_F(GlobalsTest, LoadTimeValues) {
    KLV::KLVGlobals& g = KLV::Globals();
    EXPECT_EQ(g.guidStreamName, u"KLV_GUID");
    EXPECT_EQ(g.productName, u"Kelvane 2");
    EXPECT_EQ(g.moduleFileName, u"libKelvaddTesting.so");
    EXPECT_EQ(g.meshIcons[0], u"icons/MeshIconDefault.bmp");
    EXPECT_EQ(g.sliceIcons[2], u"icons/SliceIconHighlight.bmp");
    EXPECT_TRUE(g.RenderTaskQueue.empty());
    EXPECT_EQ(g.pendingButton, 0);
    EXPECT_EQ(std::string(KLV::addinVersion), "2.0.0.19");
    EXPECT_EQ(std::string(KLV::buildChannel), "beta");
    auto dir = KLV::GetModuleDirectory();
    ASSERT_TRUE(dir);
    // Both sides are canonicalised so that symlinks or relative parts in either path cannot make
    // equal directories differ.
    EXPECT_EQ(std::filesystem::weakly_canonical(*dir),
              std::filesystem::weakly_canonical(std::filesystem::path(LibraryPath()).parent_path()));
}

TEST_F(GlobalsTest, ParentDirectoryOfAModulePath) {
    EXPECT_EQ(KLV::ParentDirectoryOf(u"C:\\Tools\\Kelvadd.dll"), u"C:\\Tools");
    // A run of separators before the file name is dropped whole, leaving no trailing backslash.
    EXPECT_EQ(KLV::ParentDirectoryOf(u"C:\\Tools\\\\Kelvadd.dll"), u"C:\\Tools");
    EXPECT_EQ(KLV::ParentDirectoryOf(u"/opt/k/lib/libKelvadd.so"), u"/opt/k/lib");
    EXPECT_EQ(KLV::ParentDirectoryOf(u"Kelvadd.dll"), u"");
}

TEST_F(GlobalsTest, AccessorsBeforeConnectAndWithoutADocument) {
    com::ComPtr<host::IModelDoc> doc;
    KLV::GetActiveDocument(doc);  // no host application: left as it was
    EXPECT_FALSE(doc);
    com::ComPtr<host::ISelectionMgr> selection;
    try {
        KLV::GetActiveSelectionManager(selection);
        ADD_FAILURE() << "no error without a host application";
    } catch (const com::ComError& e) {
        EXPECT_EQ(e.Error(), com::E_POINTER);
    }

    Connect();
    hostsim::Document* part = app->NewDocument(host::kDocPart, "P");
    KLV::GetActiveDocument(doc);
    EXPECT_TRUE(doc);
    KLV::GetActiveSelectionManager(selection);
    EXPECT_TRUE(selection);
    // doc still holds the part here, so the null check below proves the accessor overwrites an old
    // pointer once a host is connected.
    app->CloseDocument(part);
    KLV::GetActiveDocument(doc);
    EXPECT_FALSE(doc);  // no active document: set to null
    com::ComPtr<host::ISketchManager> sketch;
    EXPECT_THROW(KLV::GetActiveSketchManager(sketch), com::ComError);
}
