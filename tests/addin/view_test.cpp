#include <GL/glew.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "addin/doc_view.h"
#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/progress_window.h"
#include "addin_fixture.h"
#include "formats/lxb_file.h"
#include "framework/mesh.h"
#include "platform/gl/wgl.h"
#include "platform/win32/window.h"
#include "viewer/project.h"

using namespace kelvane::test;

namespace {

KLV::CSwDocument* Tracked(hostsim::Document* doc) {
    KLV::CKLVEvents* events = KLV::Globals().eventSink;
    return events ? events->Find(static_cast<host::IModelDoc*>(doc)) : nullptr;
}

KLV::CDocView* ViewSink(hostsim::Document* doc) {
    KLV::CSwDocument* d = Tracked(doc);
    return d && !d->views.empty() ? d->views.begin()->second : nullptr;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct Pixel {
    int r, g, b;
};
Pixel At(const std::vector<std::uint8_t>& px, int w, int x, int y) {
    const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
    return {px[i], px[i + 1], px[i + 2]};
}
bool IsBackground(Pixel p) {  // the host's clear colour (0.82, 0.85, 0.9)
    return std::abs(p.r - 209) <= 2 && std::abs(p.g - 217) <= 2 && std::abs(p.b - 230) <= 2;
}

// A part with one mesh feature "Scan" and the mesh file beside it holding a sphere "Scan" and a
// mesh "Orphan" that has no feature.
std::filesystem::path WritePartWithMesh(hostsim::Application& app, const std::filesystem::path& folder) {
    hostsim::Document* part = app.NewDocument(host::kDocPart, "Scanned");
    InsertMeshFeature(part, "Scan");
    const std::filesystem::path path = folder / "Scanned.part";
    app.SaveDocument(part, path);
    app.CloseDocument(part);

    LMX::LMXMeshExt sphere;
    sphere.MakeSphere(3.0f);
    sphere.name = "Scan";
    sphere.UpdateBoundingBox();
    LMX::LMXMeshExt orphan;
    orphan.MakeSphere(1.0f);
    orphan.name = "Orphan";
    orphan.UpdateBoundingBox();
    EXPECT_TRUE(LMX::SaveLXBFile((folder / "Scanned.lxb").string(), {&sphere, &orphan}, std::string()));
    return path;
}

}  // namespace

using ViewTest = AddinTest;

TEST_F(ViewTest, FirstActivationInitialisesAndSubclassesTheView) {
    Connect();
    hostsim::Document* part = app->NewDocument(host::kDocPart, "P");
    hostsim::View* view = app->ActiveViewOf(part);
    KLV::CDocView* sink = ViewSink(part);
    ASSERT_NE(sink, nullptr);
    EXPECT_FALSE(sink->IsInitialised());
    ASSERT_TRUE(app->RunFrame(view));
    EXPECT_TRUE(sink->IsInitialised());
    EXPECT_TRUE(sink->IsSubclassed());
    EXPECT_EQ(reinterpret_cast<win32::WNDPROC>(win32::GetWindowLongPtrW(view->Window(), win32::GWLP_WNDPROC)),
              &KLV::CDocView::ViewWindowProc);
    EXPECT_NE(KLV::Globals().imguiContext, nullptr);
    ASSERT_TRUE(app->RunFrame(view));
    EXPECT_EQ(Count(LogText(), "Resetting OpenGL context"), 1);

    // Closing the view gives the window its procedure back and drops the shared interface.
    app->CloseDocument(part);
    EXPECT_EQ(KLV::Globals().imguiContext, nullptr);
    EXPECT_EQ(KLV::Globals().eventSink->documents.size(), 0u);
}

TEST_F(ViewTest, ImGuiStartUpDrawsTheIconsIntoTheViewsContext) {
    Connect();
    hostsim::Document* part = app->NewDocument(host::kDocPart, "P");
    hostsim::View* view = app->ActiveViewOf(part);
    ASSERT_TRUE(app->RunFrame(view));
    // The icons are square textures of one side, the interface font's, drawn from their SVG
    // documents: the view's context holds at least 50 of one side, and they are not blank.
    ASSERT_TRUE(wgl::wglMakeCurrent(view->Dc(), view->Context()));
    // Texture names are not reused at once (a context that shares its names with earlier ones
    // hands out ever higher names), so the search runs up to past a name given out now.
    GLuint probe = 0;
    glGenTextures(1, &probe);
    glDeleteTextures(1, &probe);
    std::map<GLint, std::vector<GLuint>> squares;
    for (GLuint name = 1; name < std::max<GLuint>(probe, 4096); ++name) {
        if (!glIsTexture(name)) continue;
        GLint w = 0, h = 0;
        glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &w);
        glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_HEIGHT, &h);
        if (w == h && w > 0) squares[w].push_back(name);
    }
    GLint side = 0;
    for (const auto& [s, names] : squares)
        if (names.size() >= 50) side = s;
    ASSERT_GE(side, 8) << "no set of icon textures in the view's context";
    EXPECT_LE(side, 64);
    int drawn = 0;
    for (GLuint name : squares[side]) {
        std::vector<std::uint8_t> px(size_t(side) * size_t(side) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTextureImage(name, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(px.size()), px.data());
        bool inked = false;
        for (size_t i = 3; i < px.size() && !inked; i += 4) inked = px[i] > 200;
        drawn += inked;
    }
    EXPECT_GE(drawn, 50);
}

TEST_F(ViewTest, FrameRunsQueuedTasksFrontToBackAndSurvivesAFailingTask) {
    Connect();
    hostsim::Document* part = app->NewDocument(host::kDocPart, "P");
    ASSERT_TRUE(app->RunFrame());
    std::vector<int> order;
    auto& queue = KLV::Globals().RenderTaskQueue;
    queue.push_back([&] { order.push_back(1); });
    queue.push_back([&] {
        order.push_back(2);
        // Queued by a running task: runs in the same frame.
        KLV::Globals().RenderTaskQueue.push_back([&] { order.push_back(4); });
    });
    queue.push_back([] { throw std::runtime_error("task failed"); });
    queue.push_back([&] { order.push_back(3); });
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(queue.empty());
    EXPECT_NE(LogText().find("task failed"), std::string::npos);
    EXPECT_FALSE(KLV::Globals().frameBusy.load());
}

// A save, a rebuild or a close runs the queued work first, outside any frame, with the context of
// a view that holds one current and the caller's context current again afterwards; before any view
// has drawn the work waits for the first frame.
TEST_F(ViewTest, HostEventsThatReadTheDocumentRunQueuedWorkInAViewsContext) {
    Connect();
    hostsim::Document* part = app->NewDocument(host::kDocPart, "P");
    auto& queue = KLV::Globals().RenderTaskQueue;
    std::vector<wgl::HGLRC> ranWith;
    auto queueProbe = [&] { queue.push_back([&] { ranWith.push_back(wgl::wglGetCurrentContext()); }); };
    queueProbe();
    app->SaveDocument(part, tempDir() / "P.part");
    EXPECT_TRUE(ranWith.empty());
    EXPECT_EQ(queue.size(), 1u);
    ASSERT_TRUE(app->RunFrame());
    const wgl::HGLRC viewContext = wgl::wglGetCurrentContext();
    ASSERT_NE(viewContext, nullptr);
    EXPECT_EQ(ranWith, std::vector<wgl::HGLRC>{viewContext});

    const std::vector<std::pair<const char*, std::function<void()>>> events = {
        {"save", [&] { app->SaveDocument(part); }},
        {"rebuild", [&] { app->Rebuild(part); }},
        {"close", [&] { app->CloseDocument(part); }},
    };
    for (const auto& [name, raise] : events) {
        SCOPED_TRACE(name);
        ranWith.clear();
        queueProbe();
        wgl::wglMakeCurrent(nullptr, nullptr);
        raise();
        EXPECT_EQ(ranWith, std::vector<wgl::HGLRC>{viewContext});
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(wgl::wglGetCurrentContext(), nullptr);
        EXPECT_FALSE(KLV::Globals().frameBusy.load());
    }
}

TEST_F(ViewTest, AQueuedMeshFileIsReadByItsOwnDocumentsViewAndLeavesTheOthersDrawing) {
    const std::filesystem::path path = WritePartWithMesh(*app, tempDir());
    Connect();
    hostsim::Document* other = app->NewDocument(host::kDocPart, "Other");
    hostsim::View* otherView = app->ActiveViewOf(other);
    ASSERT_TRUE(app->RunFrame(otherView));
    KLV::CDocView* otherSink = ViewSink(other);
    ASSERT_TRUE(otherSink->IsInitialised());

    hostsim::Document* scanned = app->OpenDocument(path);
    KLV::CSwDocument* doc = Tracked(scanned);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->IsMeshLoadPending());
    EXPECT_NE(LogText().find("Queued loading meshes from '" + (tempDir() / "Scanned.lxb").string() + "'"),
              std::string::npos);

    // Another view's frame leaves the queued file to its document and goes on drawing.
    ASSERT_TRUE(app->RunFrame(otherView));
    EXPECT_TRUE(otherSink->IsInitialised());
    EXPECT_TRUE(otherSink->IsSubclassed());
    EXPECT_TRUE(doc->IsMeshLoadPending());

    // The loading document's own first activation reads the file; only featured meshes stay.
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(scanned)));
    EXPECT_FALSE(doc->IsMeshLoadPending());
    ASSERT_TRUE(doc->mainProject);
    ASSERT_EQ(doc->mainProject->entities.size(), 1u);
    EXPECT_EQ(doc->mainProject->entities.front()->GetName(), "Scan");
    EXPECT_NE(LogText().find("Loading mesh data from '" + (tempDir() / "Scanned.lxb").string() + "'"), std::string::npos);
    // The load ran inside the busy bracket: its progress window is gone again.
    EXPECT_FALSE(KLV::Globals().progressWindow.Running());
    EXPECT_EQ(win32::FindWindowA(KLV::kProgressWindowClass, nullptr), nullptr);

    // A file queued for a document whose view was activated already (its mesh links mended) is
    // read in that view's next frame, and the view is fitted to what it read and draws it.
    InsertMeshFeature(other, "Scan");
    KLV::CSwDocument* otherDoc = Tracked(other);
    std::string why;
    ASSERT_TRUE(otherDoc->RelinkMeshFile((tempDir() / "Scanned.lxb").string(), why)) << why;
    ASSERT_TRUE(otherDoc->IsMeshLoadPending());
    ASSERT_TRUE(app->RunFrame(otherView));
    EXPECT_FALSE(otherDoc->IsMeshLoadPending());
    ASSERT_EQ(otherDoc->mainProject->entities.size(), 1u);
    EXPECT_EQ(otherView->camera.target[0], 0.0);
    EXPECT_NEAR(otherView->camera.distance, 3.0 * std::sqrt(3.0) / std::sin(otherView->camera.fovDegrees * M_PI / 360.0) * 1.1,
                0.05);
    ASSERT_TRUE(app->RunFrame(otherView));
    int w = 0, h = 0;
    const std::vector<std::uint8_t> px = otherView->ReadPixels(&w, &h);
    EXPECT_FALSE(IsBackground(At(px, w, w / 2, h / 2)));
    EXPECT_EQ(Count(LogText(), "Resetting OpenGL context"), 2);
}

TEST_F(ViewTest, FrameDrawsTheDocumentMeshWithTheOverlayOverItAndRestoresTheHostState) {
    const std::filesystem::path path = WritePartWithMesh(*app, tempDir());
    Connect();
    hostsim::Document* scanned = app->OpenDocument(path);
    hostsim::View* view = app->ActiveViewOf(scanned);
    ASSERT_TRUE(app->RunFrame(view));  // activation: the mesh is read and uploaded
    ASSERT_TRUE(app->RunFrame(view));
    int w = 0, h = 0;
    std::vector<std::uint8_t> px = view->ReadPixels(&w, &h);
    ASSERT_FALSE(px.empty());
    EXPECT_TRUE(IsBackground(At(px, w, 2, 2)));
    const Pixel centre = At(px, w, w / 2, h / 2);
    EXPECT_FALSE(IsBackground(centre)) << centre.r << " " << centre.g << " " << centre.b;

    // The overlay draws over the mesh: a red square at the centre.
    KLV::Globals().OverlayCallback = [w, h] {
        ImGui::SetCurrentContext(KLV::Globals().imguiContext);
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(float(w / 2 - 8), float(h / 2 - 8)),
                                                      ImVec2(float(w / 2 + 8), float(h / 2 + 8)),
                                                      IM_COL32(255, 0, 0, 255));
    };
    ASSERT_TRUE(app->RunFrame(view));
    px = view->ReadPixels(&w, &h);
    const Pixel over = At(px, w, w / 2, h / 2);
    EXPECT_EQ(over.r, 255);
    EXPECT_EQ(over.g, 0);
    EXPECT_EQ(over.b, 0);
    const Pixel beside = At(px, w, w / 2 + 20, h / 2);
    EXPECT_FALSE(IsBackground(beside));
    EXPECT_NE(beside.r == 255 && beside.g == 0, true);

    // The host's state after the frame is the state it left before the render event.
    ASSERT_TRUE(wgl::wglMakeCurrent(view->Dc(), view->Context()));
    GLint program = -1, vao = -1, viewport[4] = {};
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(program, 0);
    EXPECT_EQ(vao, 0);
    EXPECT_EQ(viewport[2], w);
    EXPECT_EQ(viewport[3], h);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    KLV::Globals().OverlayCallback = nullptr;
}

namespace {
int MeshPixels(hostsim::View* view) {
    int w = 0, h = 0;
    const std::vector<std::uint8_t> px = view->ReadPixels(&w, &h);
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) n += IsBackground(At(px, w, x, y)) ? 0 : 1;
    return n;
}
}  // namespace

TEST_F(ViewTest, SectionPlanesOfTheViewClipTheMeshesFromEveryActivation) {
    const std::filesystem::path path = WritePartWithMesh(*app, tempDir());
    Connect();
    hostsim::Document* scanned = app->OpenDocument(path);
    hostsim::View* view = app->ActiveViewOf(scanned);
    ASSERT_TRUE(app->RunFrame(view));
    ASSERT_TRUE(app->RunFrame(view));
    const int whole = MeshPixels(view);
    ASSERT_GT(whole, 1000);

    // A section through the centre, edge-on to the host's view direction (-1, -1, -1): the
    // activation copies it into the renderer's clip planes and half of the disc goes.
    view->sectionPlanes = {{{0, 0, 0}, {1, -1, 0}}};
    ASSERT_TRUE(wgl::wglMakeCurrent(view->Dc(), view->Context()));
    view->Fire(host::kModelViewEvents, host::view_event::Activate);
    ASSERT_TRUE(app->RunFrame(view));
    const int cut = MeshPixels(view);
    EXPECT_LT(cut, whole * 65 / 100);
    EXPECT_GT(cut, whole * 35 / 100);

    // A plane with a NaN coordinate is not taken; without section data nothing is clipped.
    view->sectionPlanes = {{{0, 0, std::nan("")}, {0, 0, 1}}};
    view->Fire(host::kModelViewEvents, host::view_event::Activate);
    ASSERT_TRUE(app->RunFrame(view));
    EXPECT_EQ(MeshPixels(view), whole);
}

TEST_F(ViewTest, FeatureEventsRenameSuppressAndRemoveTheDocumentsMesh) {
    const std::filesystem::path path = WritePartWithMesh(*app, tempDir());
    Connect();
    hostsim::Document* scanned = app->OpenDocument(path);
    hostsim::View* view = app->ActiveViewOf(scanned);
    ASSERT_TRUE(app->RunFrame(view));
    KLV::CSwDocument* doc = Tracked(scanned);
    ASSERT_EQ(doc->mainProject->entities.size(), 1u);

    app->RenameFeature(scanned, "Scan", "Scan Renamed");
    EXPECT_EQ(doc->mainProject->entities.front()->GetName(), "Scan Renamed");

    // Suppressing the feature stops drawing the mesh; the rebuild also stamps the definition.
    app->SetFeatureSuppressed(scanned, "Scan Renamed", true);
    ASSERT_TRUE(app->RunFrame(view));
    EXPECT_EQ(MeshPixels(view), 0);
    EXPECT_EQ(scanned->FindFeature(u"Scan Renamed")->macro->progId, u"KLV.ComFeature");
    EXPECT_EQ(scanned->FindFeature(u"Scan Renamed")->macro->description, u"Kelvane 2 AddIn");
    app->SetFeatureSuppressed(scanned, "Scan Renamed", false);
    ASSERT_TRUE(app->RunFrame(view));
    EXPECT_GT(MeshPixels(view), 1000);

    // Deleting the feature moves the mesh out of the drawn project.
    app->DeleteFeature(scanned, "Scan Renamed");
    EXPECT_TRUE(doc->mainProject->entities.empty());
    ASSERT_EQ(doc->removedProject->entities.size(), 1u);
    ASSERT_TRUE(app->RunFrame(view));
    EXPECT_EQ(MeshPixels(view), 0);
}

TEST_F(ViewTest, AssemblyDrawsItsComponentsMeshesAtTheirPlacements) {
    const std::filesystem::path partPath = WritePartWithMesh(*app, tempDir());
    hostsim::Document* part = app->OpenDocument(partPath);
    hostsim::Document* assembly = app->NewDocument(host::kDocAssembly, "Asm");
    app->AddComponent(assembly, part, "Scanned-1", hostsim::Placement{});
    const std::filesystem::path asmPath = tempDir() / "Asm.asm";
    app->SaveDocument(assembly, asmPath);
    app->CloseAll();

    Connect();
    hostsim::Document* opened = app->OpenDocument(asmPath);
    hostsim::View* view = app->ActiveViewOf(opened);
    ASSERT_TRUE(app->RunFrame(view));
    KLV::CSwDocument* doc = Tracked(opened);
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->root, nullptr);
    ASSERT_EQ(doc->root->children.size(), 1u);
    EXPECT_EQ(doc->root->children.front()->name, "Scanned-1");
    const std::string log = LogText();
    EXPECT_TRUE(InOrder(log, {"Loading meshes for component 'Scanned-1' in document 'Asm'", "Loading mesh data from '"}))
        << log;

    // The part's sphere is drawn through the component node, where the host places it.
    ASSERT_TRUE(app->RunFrame(view));
    int w = 0, h = 0;
    std::vector<std::uint8_t> px = view->ReadPixels(&w, &h);
    EXPECT_FALSE(IsBackground(At(px, w, w / 2, h / 2)));
    hostsim::Placement away;
    away.translation = {0, 0, 1000};
    app->MoveComponent(opened, "Scanned-1", away);
    ASSERT_TRUE(app->RunFrame(view));
    px = view->ReadPixels(&w, &h);
    EXPECT_TRUE(IsBackground(At(px, w, w / 2, h / 2)));
    // Hiding the component hides its node.
    app->MoveComponent(opened, "Scanned-1", hostsim::Placement{});
    app->SetComponentHidden(opened, "Scanned-1", true);
    ASSERT_TRUE(app->RunFrame(view));
    EXPECT_EQ(MeshPixels(view), 0);
}

TEST_F(ViewTest, AFailingOverlayIsLoggedAndTheFrameStillEnds) {
    Connect();
    hostsim::Document* part = app->NewDocument(host::kDocPart, "P");
    hostsim::View* view = app->ActiveViewOf(part);
    ASSERT_TRUE(app->RunFrame(view));
    KLV::Globals().OverlayCallback = [] { throw std::runtime_error("overlay failed"); };
    KLV::Globals().ClickCallback = [] { throw std::runtime_error("click failed"); };
    app->Click(0, 1, 1, view);
    ASSERT_TRUE(app->RunFrame(view));
    ASSERT_TRUE(app->RunFrame(view));
    EXPECT_FALSE(KLV::Globals().frameBusy.load());
    const std::string log = LogText();
    EXPECT_NE(log.find("overlay failed"), std::string::npos);
    EXPECT_NE(log.find("click failed"), std::string::npos);
    ASSERT_TRUE(wgl::wglMakeCurrent(view->Dc(), view->Context()));
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    KLV::Globals().OverlayCallback = nullptr;
    KLV::Globals().ClickCallback = nullptr;
}

TEST_F(ViewTest, FrameWithAnotherContextCurrentDrawsNothing) {
    Connect();
    hostsim::Document* a = app->NewDocument(host::kDocPart, "A");
    hostsim::View* va = app->ActiveViewOf(a);
    ASSERT_TRUE(app->RunFrame(va));
    int ran = 0;
    KLV::Globals().RenderTaskQueue.push_back([&] { ++ran; });
    // The render event raised while the view's context is not current is ignored.
    wgl::wglMakeCurrent(nullptr, nullptr);
    va->Fire(host::kModelViewEvents, host::view_event::Render);
    EXPECT_EQ(ran, 0);
    // A frame raised while a frame runs is ignored too.
    KLV::Globals().frameBusy = true;
    ASSERT_TRUE(app->RunFrame(va));
    EXPECT_EQ(ran, 0);
    KLV::Globals().frameBusy = false;
    ASSERT_TRUE(app->RunFrame(va));
    EXPECT_EQ(ran, 1);
}
