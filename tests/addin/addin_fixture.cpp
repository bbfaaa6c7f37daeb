/*
 * Gives each add-in test a fresh simulated host and the helpers to drive it. SetUp resets the
 * library's state before making the host, and a test then calls Connect to load the add-in into
 * it. The helpers act through that host or read what the add-in left under the test's data folder.
 * TearDown unloads the add-in and closes the documents before the base class finishes.
 */
#include "addin_fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "addin/commands.h"
#include "addin/globals.h"
#include "addin/settings.h"
#include "pages/import_page.h"
#include "platform/com/dispatch.h"

namespace kelvane::test {

void AddinTest::SetUp() {
    TempDirTest::SetUp();
    // The library stays loaded from test to test: its log and settings start again as at load,
    // and the import page proposes the document's own unit, as in a new process.
    KLV::ResetLibraryForTesting();
    KLV::LastFileUnits() = -1;
    app = hostsim::Application::Make();
}

void AddinTest::TearDown() {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the host may not exist yet.
    if (app) {
        app->UnloadAddin();
        app->CloseAll();
        app = nullptr;
    }
    TempDirTest::TearDown();
}

std::string AddinTest::LibraryPath() { return std::string(KELVANE_BINARY_DIR) + "/addin/libKelvaddTesting.so"; }
std::string AddinTest::ProductLibraryPath() { return std::string(KELVANE_BINARY_DIR) + "/addin/libKelvadd.so"; }

void AddinTest::Connect() { app->LoadAddin(LibraryPath()); }

com::HRESULT AddinTest::RunDisabledCommand(const std::string& name) {
    EXPECT_THROW(app->RunCommand(name), hostsim::HostError) << name << " is enabled";
    // With no command object there is nothing to call, and E_POINTER tells that apart from the
    // command's own answer.
    KLV::CKLVUIMain* commands = KLV::Globals().commandObject;
    if (!commands) return com::E_POINTER;
    return com::InvokeByName(static_cast<com::IDispatch*>(commands), com::Utf8ToUtf16(name));
}

std::filesystem::path AddinTest::PrefFolder() const { return dataHome() / "Lumeno" / "LMX"; }

std::string AddinTest::LogText() const {
    std::string all;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // With the error code, a data folder that doesn't exist gives an empty loop, and so an empty
    // text, instead of an exception.
    for (auto& entry : std::filesystem::recursive_directory_iterator(dataHome(), ec))
        if (entry.is_regular_file() && entry.path().parent_path().filename() == "Logs") files.push_back(entry.path());
    // Directory order is unspecified; sorting by path keeps the joined text the same from run to
    // run.
    std::sort(files.begin(), files.end());
    for (auto& f : files) all += ReadFileText(f);
    return all;
}

std::filesystem::path AddinTest::SavePart(const std::string& name, hostsim::Document** keepOpen) {
    hostsim::Document* part = app->NewDocument(host::kDocPart, name);
    const std::filesystem::path path = tempDir() / (name + ".part");
    app->SaveDocument(part, path);
    // A caller that passes keepOpen gets the document still open and may close it or leave it to
    // TearDown.
    if (keepOpen) *keepOpen = part;
    else app->CloseDocument(part);
    return path;
}

void InsertMeshFeature(hostsim::Document* doc, const std::string& name) {
    host::MacroFeatureSpec request;
    request.baseName = com::Utf8ToUtf16(name);
    request.progId = u"KLV.ComFeature";
    request.paramNames = {u"Kelvadd"};
    request.paramTypes = {2};
    request.paramValues = {u"1"};
    com::ComPtr<host::IFeature> feature;
    EXPECT_EQ(doc->InsertMacroFeature(request, feature.Put()), com::S_OK);
}

// Each search starts where the last match ended, so a text listed twice must occur twice: "X",
// "b", "X" is found in "aXbX" but not in "aXb". An empty list is in order.
bool InOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& p : parts) {
        const size_t found = text.find(p, at);
        if (found == std::string::npos) return false;
        at = found + p.size();
    }
    return true;
}

}  // namespace kelvane::test
