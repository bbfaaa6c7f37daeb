// A small add-in used only by the tests of the host simulator: it registers itself, connects,
// adds a command group, follows documents and views, draws a triangle in the render event and
// answers a page. It reaches the host only through the host interfaces.
#include <GL/gl.h>

#include <string>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/registry.h"
#include "platform/com/server.h"
#include "platform/host/host.h"
#include "platform/win32/files.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

using namespace com;

namespace {

constexpr CLSID kAddinClsid = Guid("{4B1D0002-0000-4000-8000-000000000001}");
constexpr CLSID kFeatureClsid = Guid("{4B1D0002-0000-4000-8000-000000000002}");

std::string g_log;
void Log(const std::string& s) { g_log += s + "\n"; }

ComPtr<host::IApplication> g_app;
bool g_drawTriangle = true;
int g_frames = 0;

// An event sink that records every event of one set under a prefix.
class Sink : public ComObject<Sink, IDispatch> {
 public:
  Sink(std::string prefix, std::function<void(DISPID, DISPPARAMS&)> on = {}) : prefix_(std::move(prefix)), on_(std::move(on)) {}
  HRESULT GetTypeInfoCount(std::uint32_t* c) override { *c = 0; return S_OK; }
  HRESULT GetIDsOfNames(const OLECHAR*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, std::uint16_t, DISPPARAMS* p, VARIANT*) override {
    std::string line = prefix_ + " " + std::to_string(id);
    if (p && p->count) line += " " + Utf16ToUtf8(ArgString(*p, p->count > 1 ? 1 : 0));
    Log(line);
    if (on_) on_(id, *p);
    return S_OK;
  }
 private:
  std::string prefix_;
  std::function<void(DISPID, DISPPARAMS&)> on_;
};

std::vector<ComPtr<Sink>> g_sinks;
std::vector<ComPtr<IUnknown>> g_advised;  // the sources, kept while advised

void RenderTriangle() {
  ++g_frames;
  if (!g_drawTriangle) return;
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glColor3f(1, 0, 0);
  glBegin(GL_TRIANGLES);
  glVertex2f(-0.5f, -0.5f);
  glVertex2f(0.5f, -0.5f);
  glVertex2f(0.0f, 0.5f);
  glEnd();
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glPopAttrib();
}

void AdviseOn(IUnknown* source, const IID& events, const std::string& prefix,
              std::function<void(DISPID, DISPPARAMS&)> on = {}) {
  auto sink = Sink::Make(prefix, std::move(on));
  DWORD cookie = 0;
  if (Succeeded(Advise(source, sink.Get(), events, &cookie))) {
    g_sinks.push_back(sink);
    g_advised.emplace_back(source);
  }
}

std::vector<host::IModelDoc*> g_tracked;
void Track(host::IModelDoc* doc) {
  if (!doc) return;
  for (auto* d : g_tracked)
    if (SameObject(d, doc)) return;
  g_tracked.push_back(doc);
  doc->AddRef();
  int type = doc->GetType();
  const IID& set = type == host::kDocPart ? host::kPartEvents : type == host::kDocAssembly ? host::kAssemblyEvents
                                                                                            : host::kDrawingEvents;
  AdviseOn(doc, set, "doc");
  for (auto v = doc->GetFirstModelView(); v; v = v->GetNext()) {
    AdviseOn(v.Get(), host::kModelViewEvents, "view", [](DISPID id, DISPPARAMS&) {
      if (id == host::view_event::Render) RenderTriangle();
    });
    AdviseOn(v->GetMouse().Get(), host::kMouseEvents, "mouse");
  }
}

// ---- the page ----
class Handler : public ComObject<Handler, host::IPropertyManagerPage2Handler9> {
 public:
  HRESULT InstallClickCallback() override { Log("page 1"); return S_OK; }
  HRESULT OnClose(std::int32_t reason) override { Log("page close " + std::to_string(reason)); return S_OK; }
  HRESULT AfterClose() override { Log("page afterclose"); return S_OK; }
  HRESULT OpenHelp(std::int16_t* r) override { *r = -1; return S_OK; }
  HRESULT OnPreview(std::int16_t*) override { return E_NOTIMPL; }
  HRESULT OnUndo() override { return E_NOTIMPL; }
  HRESULT OnRedo() override { return E_NOTIMPL; }
  HRESULT OpenChangelog() override { return E_NOTIMPL; }
  HRESULT OnGroupExpand(std::int32_t, std::int16_t) override { return E_NOTIMPL; }
  HRESULT OnGroupCheck(std::int32_t, std::int16_t) override { return E_NOTIMPL; }
  HRESULT OnTabClicked(std::int32_t, std::int16_t*) override { return E_NOTIMPL; }
  HRESULT OnOptionCheck(std::int32_t) override { return E_NOTIMPL; }
  HRESULT OnTextChanged(std::int32_t, const host::Text&) override { return E_NOTIMPL; }
  HRESULT OnCheckboxCheck(std::int32_t id, std::int16_t s) override {
    Log("page check " + std::to_string(id) + " " + std::to_string(s));
    g_drawTriangle = s != 0;
    return S_OK;
  }
  HRESULT OnSelectionboxFocusChanged(std::int32_t) override { return E_NOTIMPL; }
  HRESULT OnButtonPress(std::int32_t id) override {
    Log("page button " + std::to_string(id));
    if (number) number->SetValue(number->Value() * 2);
    return S_OK;
  }
  HRESULT OnSelectionboxListChanged(std::int32_t, std::int32_t) override { return E_NOTIMPL; }
  HRESULT NumberChanged(std::int32_t id, double v) override {
    Log("page number " + std::to_string(id) + " " + std::to_string(v));
    return S_OK;
  }
  HRESULT OnComboboxEditChanged(std::int32_t, const host::Text&) override { return E_NOTIMPL; }
  HRESULT OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) override {
    Log("page combo " + std::to_string(id) + " " + std::to_string(item));
    return S_OK;
  }
  HRESULT OnListboxSelectionChanged(std::int32_t, std::int32_t) override { return E_NOTIMPL; }
  HRESULT OnSelectionboxCalloutCreated(std::int32_t) override { return E_NOTIMPL; }
  HRESULT OnSelectionboxCalloutDestroyed(std::int32_t) override { return E_NOTIMPL; }
  HRESULT OnSubmitSelection(std::int32_t, IDispatch*, std::int32_t) override { return E_NOTIMPL; }
  HRESULT OnActiveXControlCreated(std::int32_t, std::int16_t) override { return E_NOTIMPL; }
  HRESULT OnSliderPositionChanged(std::int32_t, double) override { return E_NOTIMPL; }
  HRESULT OnSliderTrackingCompleted(std::int32_t, double) override { return E_NOTIMPL; }
  HRESULT OnKeystroke(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return E_NOTIMPL; }
  HRESULT OnPopupMenuItem(std::int32_t) override { return E_NOTIMPL; }
  HRESULT OnPopupMenuItemUpdate(std::int32_t, std::int32_t*) override { return E_NOTIMPL; }
  HRESULT OnGainedFocus(std::int32_t) override { return E_NOTIMPL; }
  HRESULT OnLostFocus(std::int32_t) override { return E_NOTIMPL; }
  HRESULT OnWindowFromHandleControlCreated(std::int32_t, std::int16_t) override { return E_NOTIMPL; }
  HRESULT OnListboxRMBUp(std::int32_t, std::int32_t, std::int32_t) override { return E_NOTIMPL; }
  HRESULT OnNumberBoxTrackingCompleted(std::int32_t, double) override { return E_NOTIMPL; }
  HRESULT OnGroupCollapsed(std::int32_t) override { return E_NOTIMPL; }
  HRESULT OnTabActivated(std::int32_t) override { return E_NOTIMPL; }
  ComPtr<host::IPMPNumberbox> number;
};

ComPtr<host::IPropertyManagerPage> g_page;

void OpenPage() {
  auto handler = Handler::Make();
  int error = 0;
  g_page = g_app->CreatePropertyManagerPage(u"Test Page", 7, static_cast<host::IPropertyManagerPage2Handler9*>(handler.Get()), &error);
  if (!g_page || error) return;
  auto group = g_page->AddGroupBox(0, u"Options", 12);
  auto check = group->AddControl(1, host::kControlCheckbox, u"Draw Triangle", 1, 7, u"");
  ComPtr<host::IPMPCheckbox>::QueryFrom(check.Get())->SetChecked(true);
  auto num = group->AddControl(2, host::kControlNumberbox, u"Size", 1, 7, u"");
  handler->number = ComPtr<host::IPMPNumberbox>::QueryFrom(num.Get());
  handler->number->SetRange(host::kUnitLength, 0, 10, true, 0.1, 1, 0.01);
  handler->number->SetValue(1.5);
  auto combo = ComPtr<host::IPMPCombobox>::QueryFrom(group->AddControl(3, host::kControlCombobox, u"Mode", 1, 7, u"").Get());
  combo->AddItems({u"One", u"Two"});
  combo->SetCurrentSelection(0);
  group->AddControl(4, host::kControlButton, u"Double", 1, 7, u"Doubles the size");
  g_page->Show(0);
}

// ---- the command object ----
class Commands : public ComObject<Commands, IDispatch> {
 public:
  Commands() {
    table_.Add(u"DrawTriangleEnabled", 1, [](DISPPARAMS& p, VARIANT*) {
      SetOutInt(p, 0, g_drawTriangle ? 3 : 1);
      return S_OK;
    });
    table_.Add(u"ToggleTriangle", 2, [](DISPPARAMS&, VARIANT*) {
      g_drawTriangle = !g_drawTriangle;
      if (auto doc = g_app ? g_app->ActiveDoc() : nullptr)
        if (auto v = doc->ActiveView()) v->GraphicsRedraw(0);
      return S_OK;
    });
    table_.Add(u"OpenTestPage", 3, [](DISPPARAMS&, VARIANT*) { OpenPage(); return S_OK; });
    // A command whose item is always greyed out: the host never runs it.
    table_.Add(u"UnavailableEnabled", 5, [](DISPPARAMS& p, VARIANT*) {
      SetOutInt(p, 0, 0);
      return S_OK;
    });
    table_.Add(u"Unavailable", 6, [](DISPPARAMS&, VARIANT*) {
      Log("unavailable ran");
      return S_OK;
    });
    table_.Add(u"AddMeshFeature", 4, [](DISPPARAMS&, VARIANT*) {
      auto doc = g_app->ActiveDoc();
      if (!doc) return S_OK;
      host::MacroFeatureSpec request;
      request.baseName = u"Scan";
      request.progId = u"KLVTest.Feature";
      request.paramNames = {u"Kelvadd"};
      request.paramTypes = {2};
      request.paramValues = {u"1"};
      ComPtr<host::IFeature> f;
      HRESULT hr = doc->FeatureManager()->InsertMacroFeature(request, f.Put());
      Log("inserted " + std::to_string(hr) + " " + (f ? Utf16ToUtf8(f->Name()) : std::string("-")));
      return S_OK;
    });
  }
  HRESULT GetTypeInfoCount(std::uint32_t* c) override { *c = 0; return S_OK; }
  HRESULT GetIDsOfNames(const OLECHAR* n, DISPID* id) override { return table_.GetIDsOfNames(n, id); }
  HRESULT Invoke(DISPID id, std::uint16_t, DISPPARAMS* p, VARIANT* r) override { return table_.Invoke(id, p, r); }
 private:
  DispatchTable table_;
};

class Addin : public ComObject<Addin, host::ISwAddin> {
 public:
  HRESULT ConnectToHost(IDispatch* app, std::int32_t cookie, VARIANT_BOOL* connected) override {
    g_app = ComPtr<host::IApplication>::QueryFrom(app);
    if (!g_app) return E_POINTER;
    Log("connect " + Utf16ToUtf8(g_app->RevisionNumber()));
    // The host keeps the library loaded between connections: each one starts with the triangle on.
    g_drawTriangle = true;
    auto commands = Commands::Make();
    if (!g_app->SetAddinCallbackInfo(0, commands.Get(), cookie)) return S_FALSE;
    auto cm = g_app->GetCommandManager(cookie);
    int err = 0;
    auto group = cm->CreateCommandGroup(0, u"Test", u"tip", u"hint", -1, true, &err);
    group->AddCommandItem(u"ToggleTriangle", -1, u"Toggle", u"Toggle", 0, u"ToggleTriangle", u"DrawTriangleEnabled", 1, 2);
    group->AddCommandItem(u"OpenTestPage", -1, u"Page", u"Page", 1, u"OpenTestPage", u"", 1, 2);
    group->AddCommandItem(u"Unavailable", -1, u"Never", u"Never", 2, u"Unavailable", u"UnavailableEnabled", 1, 2);
    group->SetHasToolbar(true);
    group->SetHasMenu(true);
    if (!group->Activate()) return S_FALSE;
    AdviseOn(app, host::kAppEvents, "app", [](DISPID id, DISPPARAMS&) {
      if (id == host::app_event::FileOpenPost || id == host::app_event::FileNew) Track(g_app->ActiveDoc().Get());
    });
    for (auto d = g_app->GetFirstDocument(); d; d = d->GetNext()) Track(d.Get());
    *connected = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT DisconnectFromHost(VARIANT_BOOL*) override {
    Log("disconnect");
    g_page = nullptr;
    for (auto* d : g_tracked) d->Release();
    g_tracked.clear();
    g_sinks.clear();
    g_advised.clear();
    g_app = nullptr;
    return S_OK;
  }
};

class FeatureHandler : public ComObject<FeatureHandler, host::ISwComFeature> {
 public:
  HRESULT EditMesh(IDispatch*, IDispatch*, IDispatch* f) override {
    auto feat = ComPtr<host::IFeature>::QueryFrom(f);
    Log("edit " + (feat ? Utf16ToUtf8(feat->Name()) : std::string("-")));
    return S_OK;
  }
  HRESULT RelinkMesh(IDispatch*, IDispatch*, IDispatch* f, VARIANT* result) override {
    auto feat = ComPtr<host::IFeature>::QueryFrom(f);
    Log("regen " + (feat ? Utf16ToUtf8(feat->Name()) : std::string("-")));
    if (result) { result->vt = VT_BOOL; result->boolVal = VARIANT_TRUE; }
    return S_OK;
  }
  HRESULT Security(IDispatch*, IDispatch*, IDispatch*, VARIANT*) override { return S_OK; }
};

const char* kScript = R"(
HKCR {
  KLVTest.Addin = s 'Test Add-in' { CLSID = s '%ADDIN%' }
  KLVTest.Feature = s 'Test Feature' { CLSID = s '%FEATURE%' }
  NoRemove CLSID {
    ForceRemove %ADDIN% = s 'Test Add-in' { InprocServer32 = s '%MODULE%' }
    ForceRemove %FEATURE% = s 'Test Feature' { InprocServer32 = s '%MODULE%' }
  }
}
HKLM { NoRemove SOFTWARE { NoRemove TestHost { NoRemove AddIns {
  ForceRemove %ADDIN% = d '0' { val Title = s 'Test Add-in' val Description = s 'For tests' }
} } } })";

std::map<std::string, std::string> Replacements() {
  auto module = win32::ModulePath(win32::ModuleFromAddress(reinterpret_cast<const void*>(&Replacements)));
  return {{"MODULE", module.string()}, {"ADDIN", GuidToString(kAddinClsid)}, {"FEATURE", GuidToString(kFeatureClsid)}};
}

}  // namespace

EXPORT HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** out) {
  if (!clsid || !iid || !out) return E_POINTER;
  *out = nullptr;
  ComPtr<ClassFactory> factory;
  if (*clsid == kAddinClsid) factory = ClassFactory::Make([] { return static_cast<IUnknown*>(Addin::Create()); });
  else if (*clsid == kFeatureClsid) factory = ClassFactory::Make([] { return static_cast<IUnknown*>(FeatureHandler::Create()); });
  else return CLASS_E_CLASSNOTAVAILABLE;
  return factory->QueryInterface(*iid, out);
}
EXPORT HRESULT DllCanUnloadNow() { return ModuleLock::Count() == 0 ? S_OK : S_FALSE; }
EXPORT HRESULT DllRegisterServer() { return RunRegistryScript(kScript, Replacements(), true); }
EXPORT HRESULT DllUnregisterServer() { return RunRegistryScript(kScript, Replacements(), false); }
EXPORT const char* TestAddinLog() { return g_log.c_str(); }
EXPORT void TestAddinClearLog() { g_log.clear(); }
EXPORT int TestAddinFrames() { return g_frames; }
