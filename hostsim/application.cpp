/*
 * Plays the part of a host application for an add-in library: it loads the library, connects its
 * add-in object and then acts for the user on documents, views, pages and commands. Driver calls
 * change the host's own objects and raise application or document events around the change, in an
 * order the add-in can observe. The open documents, the active one, the current page, the add-in's
 * callback object and the loaded library are shared by nearly all methods. Commands and pages need
 * a connected add-in, and everything that may hold add-in objects has to be let go before the
 * library is unloaded. Misuse by the driver and broken files are reported as HostError.
 */
#include "hostsim/application.h"

#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/com/registry.h"
#include "platform/com/server.h"
#include "platform/win32/window.h"

namespace hostsim {

using nlohmann::json;

namespace {
// Driver methods and files use UTF-8 strings, while the COM interfaces and the objects behind them
// use UTF-16 Text; these two helpers convert at that border.
std::string U8(const Text& t) { return com::Utf16ToUtf8(t); }
Text U16(const std::string& s) { return com::Utf8ToUtf16(s); }
}  // namespace

namespace {
// The frame has no behaviour of its own; it only has to exist as a window, so every message gets
// the default treatment.
win32::LRESULT FrameProc(win32::HWND h, win32::UINT m, win32::WPARAM w, win32::LPARAM l) {
  return win32::DefWindowProcW(h, m, w, l);
}
}  // namespace

// The event source is declared first, because RaiseAppEvent fires through it. The window class has
// to be registered before CreateWindowExA can find it by name, and the finished frame is then made
// the active window.
Application::Application() {
  AddEvents(host::kAppEvents);
  math_ = MathUtility::Make();
  commandManager_ = CommandManager::Make();
  win32::WNDCLASSEXA wc;
  wc.lpfnWndProc = FrameProc;
  wc.lpszClassName = "HostFrame";
  win32::RegisterClassExA(&wc);  // once per process
  mainWindow_ = win32::CreateWindowExA(0, "HostFrame", "Host", win32::WS_VISIBLE | win32::WS_OVERLAPPEDWINDOW, 100,
                                       60, 1600, 900, nullptr, nullptr, nullptr, nullptr);
  win32::SetActiveWindow(mainWindow_);
}

// The add-in is disconnected while the documents are still open, so it can detach from objects
// that still exist. The documents close next, then the library is given back, and the main window
// goes last.
Application::~Application() {
  try {
    DisconnectAddin();
  } catch (...) {
  }
  CloseAll();
  UnloadAddin();
  if (mainWindow_) win32::DestroyWindow(mainWindow_);
}

// The log line is written before the event is fired, so in the log an event comes ahead of
// whatever its handlers cause.
void Application::RaiseAppEvent(int dispid, const std::vector<com::Variant>& args) {
  Log("app " + std::to_string(dispid));
  Fire(host::kAppEvents, dispid, args);
}

// ---- IApplication ----
ComPtr<host::IModelDoc> Application::GetFirstDocument() {
  return documents_.empty() ? nullptr : ComPtr<host::IModelDoc>(documents_.front().Get());
}
// Compares object identity rather than the two pointers, since one COM object can be reached
// through different interface pointers. A null on either side gives 0, even when both are null.
int Application::IsSame(host::IModelDoc* a, host::IModelDoc* b) { return a && b && com::SameObject(a, b) ? 1 : 0; }
ComPtr<host::ICommandManager> Application::GetCommandManager(int) {
  return ComPtr<host::ICommandManager>(commandManager_.Get());
}
// Keeps the object whose methods RunCommand and CommandState later call by name. The
// refuseCallbackInfo switch lets the host play one that declines; after a refusal the object
// registered earlier stays in place.
bool Application::SetAddinCallbackInfo(std::intptr_t, com::IDispatch* callbacks, int) {
  if (refuseCallbackInfo || !callbacks) return false;
  callbacks_ = callbacks;
  return true;
}
// Makes a page that belongs to the document active at this moment; CloseDocument uses that link to
// close the page along with its document. A refusal, or a handler without the Handler9 interface,
// gives null and error 1, and success gives error 0. The error pointer may be null. The new page
// does not count as open for OpenPage until its shown flag is set.
ComPtr<host::IPropertyManagerPage> Application::CreatePropertyManagerPage(const Text& title, int options,
                                                                          com::IUnknown* handler, int* error) {
  auto h = ComPtr<host::IPropertyManagerPage2Handler9>::QueryFrom(handler);
  if (refusePages || !h) {
    if (error) *error = 1;
    return nullptr;
  }
  if (page_ && !page_->closed) {
    // One page at a time: the new page takes the place of the open one; the old handler is not
    // called again (the add-in closes its open page itself before it asks for the next one).
    page_->closed = true;
    // The reference to the add-in's handler is dropped along with the page's claim on the
    // document, so the replaced page keeps neither alive.
    page_->handler = nullptr;
    page_->document = nullptr;
    Log("page replaced");
  }
  auto p = Page::Make();
  p->title = title;
  p->options = options;
  p->handler = h;
  p->document = active_;
  page_ = p;
  if (error) *error = 0;
  Log("page " + U8(title));
  return ComPtr<host::IPropertyManagerPage>(p.Get());
}
// Looking up the name creates an empty entry when there is none, and that entry is filled once.
// Asking again for the same name therefore returns the same object, together with whatever is
// attached to it.
ComPtr<com::IDispatch> Application::DefineUserNotification(const Text& name) {
  auto& n = notifications_[name];
  if (!n) {
    n = Notification::Make();
    n->name = name;
  }
  return ComPtr<com::IDispatch>(static_cast<host::IUserNotification*>(n.Get()));
}
ComPtr<host::IMathUtility> Application::GetMathUtility() { return ComPtr<host::IMathUtility>(math_.Get()); }
// A preference that was never set reads as false.
bool Application::GetUserPreferenceToggle(int preference) {
  auto it = preferences.find(preference);
  return it != preferences.end() && it->second;
}
// Records a context menu item. The recorded callback and enable method are what RunCommand later
// consults to decide whether a command may run. An item without a callback is refused and leaves
// the menu unchanged.
bool Application::AddMenuPopupIcon(int docType, int selectionType, const Text& hint, int identifier,
                                   const Text& callback, const Text& enableMethod, const Text& customName,
                                   const com::Variant& icons) {
  ContextMenuItem item{docType, selectionType, identifier, hint, callback, enableMethod, customName, {}};
  com::ReadStringArray(icons, item.icons);
  if (callback.empty()) return false;
  contextMenu_.push_back(item);
  return true;
}

// ---- documents ----
void Application::SetActive(Document* doc, bool raise) {
  // The new document is stored before the events go out, so a handler that asks for the active
  // document already gets the new one. With raise false the change stays silent.
  active_ = doc;
  if (!raise) return;
  RaiseAppEvent(host::app_event::ActiveDocChange);
  RaiseAppEvent(host::app_event::ActiveModelDocChange);
}

// Adds a view to the document, but only after its window is known to exist, so a failed window
// leaves the list of views as it was.
View* Application::NewView(Document* doc) {
  if (!doc) throw HostError("no document for the new view");
  auto v = View::Make(doc, viewWidth, viewHeight);
  if (!v->Window()) throw HostError("the view window could not be made");
  doc->views.push_back(v);
  bool anyBody;
  Vec3 lo, hi;
  doc->Bounds(lo, hi, anyBody);
  // Without a body the box in lo and hi means nothing, so the view of an empty document keeps its
  // initial camera.
  if (anyBody) v->ZoomToBox(lo, hi);
  return v.Get();
}

// Makes a document and tells the add-in in a fixed order: ViewNew, then the two active-document
// events, FileNew and finally ViewNewPost. The document is in the list before the first event and
// has its view before the second, so handlers can reach both.
Document* Application::NewDocument(int type, const std::string& title) {
  if (type != host::kDocPart && type != host::kDocAssembly && type != host::kDocDrawing)
    throw HostError("unknown document type " + std::to_string(type));
  // The table is indexed by the document type, so its order must match the host's type constants.
  // The counter is shared by all types: an untitled part followed by an untitled assembly gives
  // Part1 and Assem2. A given title leaves the counter alone.
  static const char* names[] = {"", "Part", "Assem", "Draw"};
  std::string t = title.empty() ? std::string(names[type]) + std::to_string(++untitled_) : title;
  auto doc = Document::Make(this, type, U16(t));
  if (type == host::kDocPart || type == host::kDocAssembly) doc->AddDefaultPlanes();
  documents_.push_back(doc);
  RaiseAppEvent(host::app_event::ViewNew);
  NewView(doc.Get());
  SetActive(doc.Get(), true);
  RaiseAppEvent(host::app_event::FileNew, {com::Variant(static_cast<com::IDispatch*>(static_cast<host::IModelDoc*>(doc.Get()))),
                                           com::Variant(u""), com::Variant(type)});
  RaiseAppEvent(host::app_event::ViewNewPost);
  return doc.Get();
}

Document* Application::FindDocument(const std::string& title) const {
  for (auto& d : documents_)
    if (U8(d->title_) == title) return d.Get();
  return nullptr;
}

// A null document stands for the active one. The first view not yet closed is chosen, and null
// comes back when there is none; the frame and input methods below turn that into a HostError.
View* Application::ActiveViewOf(Document* doc) const {
  Document* d = doc ? doc : active_.Get();
  if (!d) return nullptr;
  for (auto& v : d->views)
    if (!v->closed) return v.Get();
  return nullptr;
}

// Raises FileOpenPost after the active-document events, because OpenDocument also comes here when
// the requested file is open already.
void Application::Activate(Document* doc) {
  if (!doc) throw HostError("no document to activate");
  SetActive(doc, true);
  RaiseAppEvent(host::app_event::FileOpenPost);
}

// Checks all the solids before touching the document, so one bad solid leaves the part as it was.
Body* Application::AddBody(Document* doc, const std::string& name, std::vector<Solid> solids) {
  if (!doc || doc->type_ != host::kDocPart) throw HostError("bodies belong to part documents");
  if (solids.empty()) throw HostError("a body needs at least one solid");
  for (auto& s : solids) {
    // A box needs three positive edges, a sphere a positive radius, and a cylinder a positive
    // height as well. A box of 1 by 1 by 0 is refused, and so is a NaN, because it never compares
    // greater than 0.
    bool ok = s.kind == Solid::Box ? (s.size[0] > 0 && s.size[1] > 0 && s.size[2] > 0)
                                   : (s.radius > 0 && (s.kind == Solid::Sphere || s.height > 0));
    if (!ok) throw HostError("a solid of body '" + name + "' has no volume");
  }
  auto b = doc->AddBody(U16(name), std::move(solids));
  bool any;
  Vec3 lo, hi;
  doc->Bounds(lo, hi, any);
  // Bounds covers the document's bodies together, so every view is zoomed to the whole part and
  // not just to the new body.
  for (auto& v : doc->views) v->ZoomToBox(lo, hi);
  return b.Get();
}

// Adds a component under its full path in the assembly's flat list. A part titled Bracket gets the
// name Bracket-1 by default, and with the parent path Sub-1 it becomes Sub-1/Bracket-1. The full
// path must be unique, so a second instance of the same part under the same parent needs a name of
// its own. Only top-level components raise the item-added event.
Component* Application::AddComponent(Document* assembly, Document* part, const std::string& name,
                                     const Placement& placement, const std::string& parentPath) {
  if (!assembly || assembly->type_ != host::kDocAssembly) throw HostError("components belong to assemblies");
  if (!part || part == assembly) throw HostError("a component needs another document");
  auto c = Component::Make();
  std::string base = name.empty() ? U8(part->title_) + "-1" : name;
  c->name = U16(parentPath.empty() ? base : parentPath + "/" + base);
  if (assembly->GetComponentByName(c->name)) throw HostError("a component named '" + base + "' exists");
  c->placement = placement;
  c->model = part;
  // The path is copied next to the model pointer because CloseDocument clears the pointer when the
  // part closes; SaveDocument then still knows which file the component refers to.
  c->modelPath = part->path;
  assembly->components.push_back(c);
  if (parentPath.empty())
    assembly->RaiseDocEvent(host::doc_event::AssemblyItemAdded, {com::Variant(host::kItemComponent), com::Variant(c->name)});
  return c.Get();
}

// Takes the component's full path. The placement is already the new one when the two events go
// out, so handlers of either event read the moved position.
void Application::MoveComponent(Document* assembly, const std::string& name, const Placement& placement) {
  auto c = assembly ? assembly->GetComponentByName(U16(name)) : nullptr;
  if (!c) throw HostError("no component '" + name + "'");
  static_cast<Component*>(c.Get())->placement = placement;
  assembly->RaiseDocEvent(host::doc_event::AssemblyComponentMoved);
  assembly->RaiseDocEvent(host::doc_event::AssemblyComponentMovedPost);
}

// Works like MoveComponent: the flag changes first, then a single visibility event is raised.
// Components nested below this one keep their own flags.
void Application::SetComponentHidden(Document* assembly, const std::string& name, bool hidden) {
  auto c = assembly ? assembly->GetComponentByName(U16(name)) : nullptr;
  if (!c) throw HostError("no component '" + name + "'");
  static_cast<Component*>(c.Get())->hidden = hidden;
  assembly->RaiseDocEvent(host::doc_event::AssemblyVisibilityChange);
}

// In an assembly the name is tried as a component path first and as a feature only when no
// component has it; elsewhere it is always a feature.
void Application::DeleteFeature(Document* doc, const std::string& name) {
  if (!doc) throw HostError("no document");
  if (doc->type_ == host::kDocAssembly) {
    if (auto c = doc->GetComponentByName(U16(name))) {
      // The event is raised before the erase, so a handler can still look the component up by the
      // name it receives. Nested components that go with it get no event of their own.
      doc->RaiseDocEvent(host::doc_event::AssemblyItemDeleted, {com::Variant(host::kItemComponent), com::Variant(U16(name))});
      auto& cs = doc->components;
      // The trailing slash keeps the match to real descendants: deleting A-1 also removes A-1/B-1
      // but leaves A-10 alone. The rfind from position 0 serves as a starts-with test.
      Text prefix = U16(name) + u"/";
      cs.erase(std::remove_if(cs.begin(), cs.end(), [&](auto& x) {
                 return x->name == U16(name) || x->name.rfind(prefix, 0) == 0;
               }), cs.end());
      return;
    }
  }
  if (!doc->DeleteFeature(U16(name))) throw HostError("no feature '" + name + "'");
}

void Application::RenameFeature(Document* doc, const std::string& oldName, const std::string& newName) {
  if (!doc || !doc->RenameFeature(U16(oldName), U16(newName)))
    throw HostError("cannot rename '" + oldName + "' to '" + newName + "'");
}

// Brings back a deleted feature and rebuilds, so that a macro feature is regenerated by its
// handler. Only assemblies announce the returned feature with an item-added event, and they do so
// before the rebuild events.
void Application::UndoDelete(Document* doc) {
  ComPtr<Feature> f = doc ? doc->UndoDeleteFeature() : nullptr;
  if (!f) throw HostError("no feature deletion to undo");
  if (doc->type_ == host::kDocAssembly)
    doc->RaiseDocEvent(host::doc_event::AssemblyItemAdded, {com::Variant(host::kItemFeature), com::Variant(f->name)});
  Rebuild(doc);
}

// Finds the class behind a ProgID: the registry gives the CLSID, the loaded library gives its
// class factory, and the factory makes a new handler object on each call. A failure at any step,
// including no library loaded, gives null, which Rebuild skips and EditFeature reports as an
// error.
ComPtr<host::ISwComFeature> Application::FeatureHandler(const Text& progId) {
  if (!addin_.getClassObject) return nullptr;
  auto clsidText = com::Registry::GetString(com::RegRoot::ClassesRoot, U8(progId) + "\\CLSID");
  if (!clsidText) return nullptr;
  auto clsid = com::ParseGuid(*clsidText);
  if (!clsid) return nullptr;
  ComPtr<com::IClassFactory> factory;
  if (com::Failed(addin_.getClassObject(&*clsid, &com::IClassFactory::iid, factory.PutVoid())) || !factory) return nullptr;
  ComPtr<host::ISwComFeature> handler;
  factory->CreateInstance(nullptr, host::ISwComFeature::iid, handler.PutVoid());
  return handler;
}

// Regenerates first and raises the events afterwards, so listeners see the finished features.
// Parts and assemblies each get their own rebuild event followed by RegenPost; a drawing raises
// neither.
void Application::Rebuild(Document* doc) {
  if (!doc) throw HostError("no document");
  // Regenerate the macro features through the handler of their ProgID.
  for (auto f : doc->features) {
    // Ordinary features have nothing for the add-in to regenerate, and a suppressed macro feature
    // is left alone until it is unsuppressed.
    if (!f->macro || f->IsSuppressed()) continue;
    auto handler = FeatureHandler(f->macro->progId);
    if (!handler) continue;
    com::Variant result;
    handler->RelinkMesh(static_cast<host::IApplication*>(this), static_cast<host::IModelDoc*>(doc),
                        static_cast<host::IFeature*>(f.Get()), &result);
  }
  if (doc->type_ == host::kDocPart) {
    doc->RaiseDocEvent(host::doc_event::PartFeatureRebuild);
    doc->RaiseDocEvent(host::doc_event::RegenPost);
  } else if (doc->type_ == host::kDocAssembly) {
    doc->RaiseDocEvent(host::doc_event::AssemblyRebuild);
    doc->RaiseDocEvent(host::doc_event::RegenPost);
  }
}

// Opens a macro feature for editing through a new handler object. The handler is obtained before
// the selection changes, so a missing one leaves the selection as it was.
void Application::EditFeature(Document* doc, const std::string& name) {
  auto f = doc ? doc->FindFeature(U16(name)) : nullptr;
  if (!f || !f->macro) throw HostError("no macro feature '" + name + "'");
  auto handler = FeatureHandler(f->macro->progId);
  if (!handler) throw HostError("no handler for the feature's ProgID '" + U8(f->macro->progId) + "'");
  // Editing a feature selects it, as the host does.
  doc->Select(static_cast<host::IFeature*>(f.Get()), host::kSelBodyFeatures, false);
  handler->EditMesh(static_cast<host::IApplication*>(this), static_cast<host::IModelDoc*>(doc),
                    static_cast<host::IFeature*>(f.Get()));
}

void Application::SetFeatureSuppressed(Document* doc, const std::string& name, bool suppressed) {
  auto f = doc ? doc->FindFeature(U16(name)) : nullptr;
  if (!f) throw HostError("no feature '" + name + "'");
  // State 0 suppresses and 1 brings the feature back, for the current configuration only, which is
  // why the list of configuration names stays empty. The rebuild that follows skips the feature or
  // regenerates it accordingly.
  f->SetSuppressionIn(suppressed ? 0 : 1, host::kInThisConfiguration, {});
  Rebuild(doc);
}

RefPlane* Application::AddRefPlane(Document* doc, const std::string& name, const Vec3& origin, const Vec3& normal,
                                   const Vec3& xAxis, double size) {
  if (!doc) throw HostError("no document");
  // These are squared lengths, so 1e-24 stands for a length of 1e-12. Shorter vectors have no
  // usable direction and must not reach Normalize.
  if (Dot(normal, normal) < 1e-24 || Dot(xAxis, xAxis) < 1e-24) throw HostError("a plane needs a normal and an x axis");
  const Vec3 n = Normalize(normal);
  // The x axis is made perpendicular to the normal.
  const Vec3 x = Sub(Normalize(xAxis), Mul(n, Dot(Normalize(xAxis), n)));
  // What remains has the length of the sine of the angle between the two axes. A square below
  // 1e-12 means an angle of less than about a millionth of a radian, too close to parallel to give
  // a direction.
  if (Dot(x, x) < 1e-12) throw HostError("the x axis of plane '" + name + "' lies along its normal");
  auto f = doc->AddFeature(U16(name), u"RefPlane");
  auto plane = RefPlane::Make(origin, n, x, size);
  f->specific = ComPtr<com::IDispatch>(static_cast<host::IRefPlane*>(plane.Get()));
  return plane.Get();
}

// Gives null both when the feature is missing and when it is something other than a plane, because
// the interface query on its specific object then fails. The cast relies on planes being RefPlane
// objects of this host.
RefPlane* Application::FindRefPlane(Document* doc, const std::string& name) const {
  auto f = doc ? doc->FindFeature(U16(name)) : nullptr;
  auto p = f ? ComPtr<host::IRefPlane>::QueryFrom(f->specific.Get()) : nullptr;
  return p ? static_cast<RefPlane*>(p.Get()) : nullptr;
}

// Selects by name, with an optional component path in assemblies. In other documents a slash is
// simply part of the feature's name.
void Application::SelectFeature(Document* doc, const std::string& name, bool append) {
  if (!doc) throw HostError("no document");
  // A path "Component/Feature" selects a feature of a component's document.
  auto slash = name.rfind('/');
  if (slash != std::string::npos && doc->type_ == host::kDocAssembly) {
    // The split is at the last slash because component paths contain slashes themselves:
    // Sub-1/Bracket-1/Plane1 means feature Plane1 in component Sub-1/Bracket-1. The component goes
    // along with the selection, so the add-in can tell which instance of the part was meant.
    auto c = doc->GetComponentByName(U16(name.substr(0, slash)));
    auto* comp = static_cast<Component*>(c.Get());
    if (!comp || !comp->model) throw HostError("no component for '" + name + "'");
    auto f = comp->model->FindFeature(U16(name.substr(slash + 1)));
    if (!f) throw HostError("no feature '" + name + "'");
    doc->Select(static_cast<host::IFeature*>(f.Get()), host::kSelBodyFeatures, append, 0, comp);
    return;
  }
  auto f = doc->FindFeature(U16(name));
  if (!f) throw HostError("no feature '" + name + "'");
  // The selection type follows from the feature's type name, and a name not listed here counts as
  // a body feature. The add-in sees this type, so a new kind of reference geometry needs its own
  // branch.
  int type = f->typeName == u"RefPlane" ? host::kSelDatumPlanes
             : f->typeName == u"CoordSys" ? host::kSelCoordinateSystems
             : f->typeName == u"3DProfileFeature" || f->typeName == u"ProfileFeature" ? host::kSelSketches
             : f->typeName == u"RefAxis" ? host::kSelDatumAxes
                                          : host::kSelBodyFeatures;
  doc->Select(static_cast<host::IFeature*>(f.Get()), type, append);
}

void Application::SelectFace(Document* doc, const std::string& body, int face, bool append) {
  if (!doc) throw HostError("no document");
  for (auto& b : doc->Bodies())
    if (U8(b->Name()) == body) {
      // Faces are numbered from 0 in the order of the body's face list, so a body with 6 faces
      // accepts 0 to 5.
      if (face < 0 || face >= b->GetFaceCount()) throw HostError("body '" + body + "' has no face " + std::to_string(face));
      doc->Select(static_cast<host::IFace*>(b->FaceList()[face].Get()), host::kSelFaces, append);
      return;
    }
  throw HostError("no body '" + body + "'");
}

void Application::ClearSelection(Document* doc) {
  if (doc) doc->selection.clear();
}

// ---- frames and input ----
bool Application::RunFrame(View* view) {
  View* v = view ? view : ActiveViewOf();
  if (!v) throw HostError("no view to draw");
  return v->RunFrame();
}

// Draws each open view that has asked for a redraw and returns how many frames RunFrame reported
// as drawn. The loops walk copies of the lists, whose references keep documents and views alive
// even if the lists change while a frame is drawn.
int Application::RunPendingRedraws() {
  int frames = 0;
  for (auto& d : std::vector<ComPtr<Document>>(documents_))
    for (auto& v : std::vector<ComPtr<View>>(d->views))
      if (!v->closed && v->redrawRequests > 0) {
        // The count is cleared before drawing: three waiting requests give one frame, and a
        // request made during that frame stays for the next call instead of being wiped out.
        v->redrawRequests = 0;
        if (v->RunFrame()) ++frames;
      }
  return frames;
}

void Application::MouseMove(int x, int y, View* view) {
  View* v = view ? view : ActiveViewOf();
  if (!v) throw HostError("no view for the mouse");
  Log("mouse 2");
  v->MouseObject()->Fire(host::kMouseEvents, host::mouse_event::Move, {com::Variant(x), com::Variant(y), com::Variant(0)});
}

void Application::MouseButton(int button, bool down, int x, int y, View* view) {
  View* v = view ? view : ActiveViewOf();
  if (!v) throw HostError("no view for the mouse");
  if (button < 0 || button > 2) throw HostError("unknown mouse button " + std::to_string(button));
  // The event ids come in pairs of down and up for each button, starting at LeftDown. Releasing
  // button 1 gives LeftDown + 2 + 1, that is LeftDown + 3.
  int dispid = host::mouse_event::LeftDown + 2 * button + (down ? 0 : 1);
  Log("mouse " + std::to_string(dispid));
  v->MouseObject()->Fire(host::kMouseEvents, dispid, {com::Variant(x), com::Variant(y), com::Variant(0)});
}

void Application::Click(int button, int x, int y, View* view) {
  MouseButton(button, true, x, y, view);
  MouseButton(button, false, x, y, view);
}

// The message is sent, not posted, so the view's window procedure has dealt with it by the time
// this returns, and the result is that procedure's answer.
std::intptr_t Application::SendViewMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam, View* view) {
  View* v = view ? view : ActiveViewOf();
  if (!v) throw HostError("no view for the message");
  return win32::SendMessageW(v->Window(), message, wParam, lParam);
}

// ---- saving and opening ----
namespace {
// Writes only the measures that the kind of solid uses; SolidFromJson fills the others with its
// defaults when the file is read.
json SolidJson(const Solid& s) {
  json j;
  j["kind"] = s.kind == Solid::Box ? "box" : s.kind == Solid::Cylinder ? "cylinder" : "sphere";
  j["center"] = s.center;
  if (s.kind == Solid::Box) j["size"] = s.size;
  if (s.kind != Solid::Box) j["radius"] = s.radius;
  if (s.kind == Solid::Cylinder) {
    j["axis"] = s.axis;
    j["height"] = s.height;
  }
  return j;
}

// Packs three bytes into 24 bits and writes them as four digits of 6 bits each. Missing bytes at
// the end count as zero and their digits become equals signs. The single byte 0x4D gives the
// values 19 and 16, so the text is TQ==.
std::string Base64(const std::vector<std::uint8_t>& b) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 3) {
    std::uint32_t v = std::uint32_t(b[i]) << 16 | (i + 1 < b.size() ? std::uint32_t(b[i + 1]) << 8 : 0) |
                      (i + 2 < b.size() ? b[i + 2] : 0);
    out += t[v >> 18 & 63];
    out += t[v >> 12 & 63];
    out += i + 1 < b.size() ? t[v >> 6 & 63] : '=';
    out += i + 2 < b.size() ? t[v & 63] : '=';
  }
  return out;
}

// Undoes Base64. A length that is not a multiple of 4 or a character outside the alphabet gives
// false, and out may then hold a part of the data. Empty text is valid and gives no bytes, so an
// empty stream survives saving and opening.
bool Unbase64(const std::string& s, std::vector<std::uint8_t>& out) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (s.size() % 4) return false;
  out.clear();
  for (std::size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    for (int k = 0; k < 4; ++k) {
      // An equals sign counts as 0 here, and the tests after the loop leave out the byte it stands
      // for. TQ== gives 19, 16, 0, 0, which is 0x4D0000, and only the byte 0x4D is written.
      v[k] = s[i + k] == '=' ? 0 : val(s[i + k]);
      if (v[k] < 0) return false;
    }
    std::uint32_t n = std::uint32_t(v[0]) << 18 | std::uint32_t(v[1]) << 12 | std::uint32_t(v[2]) << 6 | std::uint32_t(v[3]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (s[i + 2] != '=') out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (s[i + 3] != '=') out.push_back(static_cast<std::uint8_t>(n));
  }
  return true;
}

json PlacementJson(const Placement& p) { return json{{"rotation", p.rotation}, {"translation", p.translation}, {"scale", p.scale}}; }

// Members missing from the file keep the values of a new Placement, and the scale is 1. A member
// of the wrong type throws a JSON exception, which ReadDocument reports as a damaged file.
Placement PlacementFrom(const json& j) {
  Placement p;
  if (j.contains("rotation")) p.rotation = j.at("rotation").get<std::array<double, 9>>();
  if (j.contains("translation")) p.translation = j.at("translation").get<Vec3>();
  p.scale = j.value("scale", 1.0);
  return p;
}

Vec3 V3(const json& j, const char* key, Vec3 fallback) {
  return j.contains(key) ? j.at(key).get<Vec3>() : fallback;
}
}  // namespace

// Only the kind is required. The remaining members have defaults because SolidJson leaves out
// those the kind does not use.
Solid SolidFromJson(const json& j) {
  Solid s;
  std::string kind = j.at("kind").get<std::string>();
  if (kind == "box") s.kind = Solid::Box;
  else if (kind == "cylinder") s.kind = Solid::Cylinder;
  else if (kind == "sphere") s.kind = Solid::Sphere;
  else throw HostError("unknown solid kind '" + kind + "'");
  s.center = V3(j, "center", {0, 0, 0});
  s.size = V3(j, "size", {1, 1, 1});
  s.axis = V3(j, "axis", {0, 0, 1});
  s.radius = j.value("radius", 0.5);
  s.height = j.value("height", 1.0);
  return s;
}

// Writes the document as JSON. An empty path means the document's own file, and a document never
// saved has none, which is an error. The path and title change only after the new file is in
// place, so a failed save leaves the document pointing at its old file.
void Application::SaveDocument(Document* doc, const std::filesystem::path& path) {
  if (!doc) throw HostError("no document to save");
  std::filesystem::path target = path.empty() ? doc->path : path;
  if (target.empty()) throw HostError("document '" + U8(doc->title_) + "' has no path yet");
  // Naming the document's current path explicitly is still an ordinary save; only a different path
  // raises the save-as event.
  bool saveAs = !path.empty() && path != doc->path;
  // The add-in writes its files and streams before the host writes the document.
  if (saveAs) doc->RaiseDocEvent(host::doc_event::FileSaveAs, {com::Variant(U16(target.string()))});
  else doc->RaiseDocEvent(host::doc_event::FileSave);
  json j;
  j["format"] = "kelvane-host-document";
  j["version"] = 1;
  j["type"] = doc->type_;
  j["units"] = doc->lengthUnit;
  std::vector<std::string> configs;
  for (auto& c : doc->configurations) configs.push_back(U8(c));
  j["configurations"] = configs;
  j["activeConfiguration"] = U8(doc->activeConfiguration);
  json features = json::array();
  for (auto& f : doc->features) {
    json fj{{"name", U8(f->name)}, {"type", U8(f->typeName)}};
    std::vector<std::string> sup;
    for (auto& s : f->suppressedIn) sup.push_back(U8(s));
    if (!sup.empty()) fj["suppressedIn"] = sup;
    if (f->body) {
      json solids = json::array();
      for (auto& s : f->body->Solids()) solids.push_back(SolidJson(s));
      fj["body"] = {{"name", U8(f->body->Name())}, {"solids", solids}, {"visible", f->body->Listed()}};
    }
    if (f->macro) {
      auto& m = *f->macro;
      json params = json::array();
      // Parameter names, types and values are parallel lists, so one index must be valid in all
      // three.
      for (std::size_t i = 0; i < m.paramNames.size(); ++i)
        params.push_back({{"name", U8(m.paramNames[i])}, {"type", m.paramTypes[i]}, {"value", U8(m.paramValues[i])}});
      std::vector<std::string> icons;
      for (auto& ic : m.icons) icons.push_back(U8(ic));
      fj["macro"] = {{"progId", U8(m.progId)}, {"description", U8(m.description)}, {"parameters", params},
                     {"dimTypes", m.dimTypes}, {"dimValues", m.dimValues}, {"icons", icons}};
    }
    // The specific object of a feature may be a plane, a coordinate system or a sketch. Each query
    // succeeds only for an object with that interface, so it also decides which member is written
    // and later read back.
    if (auto rp = ComPtr<host::IRefPlane>::QueryFrom(f->specific.Get())) {
      auto* p = static_cast<RefPlane*>(rp.Get());
      fj["plane"] = {{"origin", p->origin}, {"normal", p->normal}, {"x", p->xAxis}, {"size", p->size}};
    }
    if (auto cs = ComPtr<host::ICoordinateSystemFeatureData>::QueryFrom(f->specific.Get()))
      fj["coordinateSystem"] = PlacementJson(static_cast<CoordSysData*>(cs.Get())->placement);
    if (auto sk = ComPtr<host::ISketch>::QueryFrom(f->specific.Get())) {
      auto* s = static_cast<Sketch*>(sk.Get());
      json pts = json::array(), segs = json::array();
      for (auto& p : s->points) pts.push_back(p->p);
      for (auto& g : s->segments) {
        json gp = json::array();
        for (auto& p : g->points) gp.push_back(p->p);
        segs.push_back({{"type", g->type}, {"points", gp}, {"radius", g->radius}, {"circle", g->circle}});
      }
      fj["sketch"] = {{"is3D", s->is3D}, {"points", pts}, {"segments", segs}};
    }
    features.push_back(fj);
  }
  j["features"] = features;
  json comps = json::array();
  for (auto& c : doc->components) {
    std::error_code ec;
    std::filesystem::path model = c->model ? c->model->path : c->modelPath;
    // The model's path is stored relative to the saved file's folder, so an assembly and its parts
    // can move together: saving into /w/asm with a part in /w/parts gives ../parts and the file
    // name. When no relative path can be formed, the path is written as it is. A model never saved
    // leaves it empty.
    std::filesystem::path rel = model.empty() ? model : std::filesystem::relative(model, target.parent_path(), ec);
    comps.push_back({{"name", U8(c->name)}, {"model", (ec || rel.empty() ? model : rel).string()},
                     {"placement", PlacementJson(c->placement)}, {"hidden", c->hidden}});
  }
  j["components"] = comps;
  json streams = json::object();
  // Streams hold arbitrary bytes, which a JSON string cannot carry as they are, hence the Base64
  // text.
  for (auto& [name, buf] : doc->streams) streams[U8(name)] = Base64(*buf);
  j["streams"] = streams;

  // The text goes to a temporary file beside the target, which then replaces the target by a
  // rename. If the writing fails, the earlier file is still whole. The inner block closes the
  // stream before the rename.
  auto tmp = target;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw HostError("cannot write '" + target.string() + "'");
    out << j.dump(2);
    // The flush brings out errors that buffering has hidden so far, such as a full disk, before
    // the old file is replaced.
    if (!out.flush()) throw HostError("cannot write '" + target.string() + "'");
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) throw HostError("cannot write '" + target.string() + "': " + ec.message());
  doc->path = target;
  // The title follows the file's name without its extension, so FindDocument has to be asked for
  // the new title after a save under another name.
  doc->title_ = U16(target.stem().string());
  Log("saved " + target.string());
}

// Builds a document from its file and, through its components, the documents it refers to. Each
// one is appended to opened once it is complete, so referenced documents come before those that
// use them and the requested one is last. Nothing is added to the application's own list here, so
// a failure leaves the open documents unchanged.
ComPtr<Document> Application::ReadDocument(const std::filesystem::path& path, std::vector<ComPtr<Document>>& opened) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw HostError("cannot open '" + path.string() + "'");
  json j;
  try {
    j = json::parse(in);
  } catch (const std::exception& e) {
    throw HostError("'" + path.string() + "' is not a document: " + e.what());
  }
  try {
    if (j.value("format", "") != "kelvane-host-document") throw HostError("'" + path.string() + "' is not a document");
    int type = j.at("type").get<int>();
    if (type < host::kDocPart || type > host::kDocDrawing) throw HostError("unknown document type");
    auto doc = Document::Make(this, type, U16(path.stem().string()));
    doc->path = path;
    doc->lengthUnit = j.value("units", 0);
    doc->configurations.clear();
    for (auto& c : j.value("configurations", std::vector<std::string>{"Default"})) doc->configurations.push_back(U16(c));
    // A document always has at least one configuration, because the active one defaults to the
    // first in the list.
    if (doc->configurations.empty()) doc->configurations.push_back(u"Default");
    doc->activeConfiguration = U16(j.value("activeConfiguration", U8(doc->configurations.front())));
    for (auto& fj : j.at("features")) {
      auto f = Feature::Make();
      f->doc = doc.Get();
      f->name = U16(fj.at("name").get<std::string>());
      f->typeName = U16(fj.at("type").get<std::string>());
      for (auto& s : fj.value("suppressedIn", std::vector<std::string>{})) f->suppressedIn.insert(U16(s));
      if (fj.contains("body")) {
        std::vector<Solid> solids;
        for (auto& s : fj["body"].at("solids")) solids.push_back(SolidFromJson(s));
        if (solids.empty()) throw HostError("a body without solids");
        f->body = Body::Make(U16(fj["body"].value("name", U8(f->name))), std::move(solids));
        f->body->SetVisible(fj["body"].value("visible", true));
      }
      if (fj.contains("macro")) {
        auto& mj = fj["macro"];
        auto m = MacroData::Make();
        m->progId = U16(mj.value("progId", ""));
        m->description = U16(mj.value("description", ""));
        for (auto& p : mj.value("parameters", json::array())) {
          m->paramNames.push_back(U16(p.at("name").get<std::string>()));
          m->paramTypes.push_back(p.value("type", 2));
          m->paramValues.push_back(U16(p.value("value", "")));
        }
        m->dimTypes = mj.value("dimTypes", std::vector<int>{});
        m->dimValues = mj.value("dimValues", std::vector<double>{});
        // The two lists describe the same dimensions index by index, so different lengths cannot
        // be matched up and the file is refused.
        if (m->dimTypes.size() != m->dimValues.size()) throw HostError("macro feature dimensions do not match");
        for (auto& ic : mj.value("icons", std::vector<std::string>{})) m->icons.push_back(U16(ic));
        f->macro = m;
      }
      if (fj.contains("plane")) {
        auto& p = fj["plane"];
        f->specific = ComPtr<com::IDispatch>(static_cast<host::IRefPlane*>(RefPlane::Create(
            V3(p, "origin", {0, 0, 0}), V3(p, "normal", {0, 0, 1}), V3(p, "x", {1, 0, 0}), p.value("size", 0.1))));
      }
      if (fj.contains("coordinateSystem"))
        f->specific = ComPtr<com::IDispatch>(
            static_cast<host::ICoordinateSystemFeatureData*>(CoordSysData::Create(PlacementFrom(fj["coordinateSystem"]))));
      if (fj.contains("sketch")) {
        auto& sj = fj["sketch"];
        auto sk = Sketch::Make();
        sk->is3D = sj.value("is3D", true);
        for (auto& p : sj.value("points", json::array())) sk->points.push_back(SketchPoint::Make(p.get<Vec3>()));
        for (auto& g : sj.value("segments", json::array())) {
          auto seg = SketchSegment::Make();
          seg->type = g.value("type", 0);
          seg->radius = g.value("radius", 0.0);
          seg->circle = g.value("circle", false);
          for (auto& p : g.value("points", json::array())) seg->points.push_back(SketchPoint::Make(p.get<Vec3>()));
          // An arc needs three points and every other segment two; with fewer, code that reads the
          // points by index would run past the end of the list.
          std::size_t need = seg->type == host::kSegmentLine ? 2 : seg->type == host::kSegmentArc ? 3 : 2;
          if (seg->points.size() < need) throw HostError("a sketch segment without its points");
          sk->segments.push_back(seg);
        }
        f->specific = ComPtr<com::IDispatch>(static_cast<host::ISketch*>(sk.Get()));
      }
      doc->features.push_back(f);
    }
    for (auto& cj : j.value("components", json::array())) {
      auto c = Component::Make();
      c->name = U16(cj.at("name").get<std::string>());
      c->placement = PlacementFrom(cj.value("placement", json::object()));
      c->hidden = cj.value("hidden", false);
      std::filesystem::path model = cj.value("model", "");
      // This reverses what SaveDocument does: a relative path counts from the folder of the file
      // being read, not from the process's working folder.
      if (!model.empty() && model.is_relative()) model = path.parent_path() / model;
      c->modelPath = model;
      if (!model.empty()) {
        std::error_code ec;
        // Paths are compared in canonical form, so different spellings of one file match.
        // Documents open already and those finished during this call are searched first, so a part
        // used by several components is read once and shared.
        auto canon = std::filesystem::weakly_canonical(model, ec);
        for (auto& d : documents_)
          if (!d->path.empty() && std::filesystem::weakly_canonical(d->path, ec) == canon) c->model = d;
        for (auto& d : opened)
          if (!d->path.empty() && std::filesystem::weakly_canonical(d->path, ec) == canon) c->model = d;
        // A file that does not exist is no error: the component keeps its path and has no model.
        // The same happens once 64 documents have been read in this call.
        if (!c->model && std::filesystem::exists(model) && opened.size() < 64) c->model = ReadDocument(model, opened);
      }
      doc->components.push_back(c);
    }
    // The object is kept in a named variable because items() only refers to it; called on a
    // temporary, the loop would walk an object that is already gone.
    const json streams = j.value("streams", json::object());
    if (!streams.is_object()) throw HostError("the storage streams are damaged");
    for (auto& [name, data] : streams.items()) {
      auto buf = std::make_shared<std::vector<std::uint8_t>>();
      if (!Unbase64(data.get<std::string>(), *buf)) throw HostError("a damaged storage stream '" + name + "'");
      doc->streams[U16(name)] = buf;
    }
    opened.push_back(doc);
    return doc;
  } catch (const HostError&) {
    // Errors worded here or in a nested document pass through unchanged, so the message names the
    // file at fault. Other exceptions, such as a JSON member of the wrong type, become a
    // damaged-file error for this path.
    throw;
  } catch (const std::exception& e) {
    throw HostError("'" + path.string() + "' is damaged: " + e.what());
  }
}

// Opens a file together with the documents it refers to. A document open under the same path is
// activated instead of being read again, so its unsaved changes stay.
Document* Application::OpenDocument(const std::filesystem::path& path) {
  for (auto& d : documents_)
    if (!d->path.empty() && d->path == path) {
      Activate(d.Get());
      return d.Get();
    }
  std::vector<ComPtr<Document>> opened;
  ComPtr<Document> doc = ReadDocument(path, opened);  // throws before anything changes
  // Referenced documents open first, without windows, as the host loads them.
  for (auto& d : opened) {
    if (d == doc) continue;
    documents_.push_back(d);
  }
  documents_.push_back(doc);
  RaiseAppEvent(host::app_event::DocumentLoadWindow);
  RaiseAppEvent(host::app_event::ViewNew);
  NewView(doc.Get());
  SetActive(doc.Get(), true);
  RaiseAppEvent(host::app_event::FileOpenPost);
  // The load events come after every document is in the list and the requested one has its view
  // and is active, so a handler can already reach the referenced parts. Each newly read part or
  // assembly gets LoadFromStorage, parts get PartLoadPost as well, and ViewNewPost closes the
  // sequence.
  for (auto& d : opened) {
    if (d->type_ == host::kDocPart || d->type_ == host::kDocAssembly) d->RaiseDocEvent(host::doc_event::LoadFromStorage);
    if (d->type_ == host::kDocPart) d->RaiseDocEvent(host::doc_event::PartLoadPost);
  }
  RaiseAppEvent(host::app_event::ViewNewPost);
  return doc.Get();
}

void Application::CloseDocument(Document* doc) {
  if (!doc) throw HostError("no document to close");
  // This reference keeps the document alive to the end of the method, since erasing it from the
  // list may release the last other one.
  ComPtr<Document> keep(doc);
  // The document's open page closes first, as the user's Cancel would close it.
  if (page_ && !page_->closed && page_->document == keep) ClosePage(false);
  for (auto& v : doc->views) v->Close();
  // Destroy has to go out while the sinks are still attached; after ClearSinks nobody would hear
  // it. The document is also still listed at this point, so a handler can look it up.
  doc->RaiseDocEvent(host::doc_event::Destroy);
  doc->ClearSinks();
  documents_.erase(std::remove(documents_.begin(), documents_.end(), keep), documents_.end());
  doc->views.clear();
  // Components of other documents keep their path and lose the model.
  for (auto& d : documents_)
    for (auto& c : d->components)
      if (c->model == keep) c->model = nullptr;
  // The add-in may hold references that outlive the closing, so the document is cut off from the
  // application instead of being left tied to it.
  doc->DetachFromApp();
  if (active_ == keep) {
    // The most recently added document becomes active. The two events are raised even when none is
    // left, and a handler asking for the active document then gets null.
    active_ = documents_.empty() ? nullptr : documents_.back();
    RaiseAppEvent(host::app_event::ActiveDocChange);
    RaiseAppEvent(host::app_event::ActiveModelDocChange);
  }
}

// Closes from the back, where OpenDocument puts an assembly after the parts it read with it, so
// the assembly goes before its parts. Each close removes its entry, which ends the loop.
void Application::CloseAll() {
  while (!documents_.empty()) CloseDocument(documents_.back().Get());
}

// ---- the add-in ----
void Application::LoadAddin(const std::filesystem::path& library, bool registerServer) {
  // Only one add-in can be loaded at a time, since its library, object and callbacks have a single
  // place each.
  if (addin_.library) throw HostError("an add-in is loaded already");
  std::error_code ec;
  auto full = std::filesystem::absolute(library, ec);
  // With RTLD_NOW an unresolved function makes the load fail here and not at some later call;
  // RTLD_LOCAL keeps the library's symbols from being used to resolve those of other libraries.
  void* lib = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) throw HostError(std::string("cannot load the add-in: ") + dlerror());
  auto getClass = reinterpret_cast<com::DllGetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<com::DllCanUnloadNowFn>(dlsym(lib, "DllCanUnloadNow"));
  auto reg = reinterpret_cast<com::DllRegisterServerFn>(dlsym(lib, "DllRegisterServer"));
  // These two exports are needed to get objects and to know when the library may go.
  // DllRegisterServer may be missing, as it matters only when registration is asked for.
  if (!getClass || !canUnload) {
    dlclose(lib);
    throw HostError("the library does not export DllGetClassObject and DllCanUnloadNow");
  }
  // The record is filled in before connecting because ConnectLoadedAddin takes the path and the
  // class function from it.
  addin_.library = lib;
  addin_.path = full;
  addin_.getClassObject = getClass;
  addin_.canUnloadNow = canUnload;
  try {
    ConnectLoadedAddin(registerServer, reg);
  } catch (...) {
    // A library that cannot be connected is given back whole.
    addin_.addin = nullptr;
    // The host's references to add-in objects go first, since an object still held keeps
    // DllCanUnloadNow from answering S_OK. If the library is still in use it stays mapped, but the
    // record is cleared either way, so another load can be tried.
    callbacks_ = nullptr;
    if (addin_.canUnloadNow() == com::S_OK) dlclose(addin_.library);
    addin_ = LoadedAddin{};
    throw;
  }
}

// Registers the library on request, finds its add-in class in the registry, makes the object and
// connects it. Any HostError from here makes LoadAddin drop the library again.
void Application::ConnectLoadedAddin(bool registerServer, com::DllRegisterServerFn reg) {
  const std::filesystem::path full = addin_.path;
  auto getClass = addin_.getClassObject;
  if (registerServer) {
    if (!reg || com::Failed(reg())) throw HostError("the add-in's registration failed");
  }
  // The add-in class: a class whose in-process server is this library and that is listed among
  // the host's add-ins (HKLM\SOFTWARE\<host>\AddIns\{clsid}).
  std::optional<com::CLSID> clsid;
  for (auto& id : com::Registry::SubKeys(com::RegRoot::ClassesRoot, "CLSID")) {
    auto server = com::Registry::GetString(com::RegRoot::ClassesRoot, "CLSID\\" + id + "\\InprocServer32");
    if (!server) continue;
    std::error_code e2;
    // Both paths are made canonical first, so a registration through a symbolic link or another
    // spelling still matches this library.
    if (std::filesystem::weakly_canonical(*server, e2) != std::filesystem::weakly_canonical(full, e2)) continue;
    // The host's key name is not known here, so each key under SOFTWARE is searched for an AddIns
    // entry with this class. A library may register further classes, such as feature handlers, and
    // this listing is what sets the add-in class apart.
    for (auto& vendor : com::Registry::SubKeys(com::RegRoot::LocalMachine, "SOFTWARE"))
      if (com::Registry::KeyExists(com::RegRoot::LocalMachine, "SOFTWARE\\" + vendor + "\\AddIns\\" + id))
        clsid = com::ParseGuid(id);
  }
  if (!clsid) throw HostError("no add-in class of this library is registered");
  addin_.clsid = *clsid;
  ComPtr<com::IClassFactory> factory;
  HRESULT hr = getClass(&addin_.clsid, &com::IClassFactory::iid, factory.PutVoid());
  if (com::Failed(hr) || !factory) throw HostError("the add-in gives no class factory (" + com::HResultText(hr) + ")");
  hr = factory->CreateInstance(nullptr, host::ISwAddin::iid, addin_.addin.PutVoid());
  if (com::Failed(hr) || !addin_.addin) throw HostError("the add-in object cannot be made (" + com::HResultText(hr) + ")");
  addin_.cookie = 1;
  com::VARIANT_BOOL ok = com::VARIANT_FALSE;
  Log("connect");
  try {
    connectResult_ = addin_.addin->ConnectToHost(static_cast<host::IApplication*>(this), addin_.cookie, &ok);
  } catch (const std::exception& e) {
    // The message is copied into the HostError while the library is still loaded; LoadAddin may
    // unload it once this exception arrives there.
    throw HostError(std::string("the add-in's connect let an exception escape: ") + e.what());
  }
  // Connecting counts only when the call returns S_OK and the flag is set as well. COM's true is
  // -1, so the test is against false. A refusal does not throw: the add-in stays loaded but not
  // connected, and connectResult_ keeps the returned code.
  addin_.connected = connectResult_ == com::S_OK && ok != com::VARIANT_FALSE;
}

// Does nothing without an add-in object, so UnloadAddin can call it again after an earlier
// disconnect. Once it is done, commands are refused because the callback object is gone.
void Application::DisconnectAddin() {
  if (!addin_.addin) return;
  com::VARIANT_BOOL ok = com::VARIANT_FALSE;
  Log("disconnect");
  addin_.addin->DisconnectFromHost(&ok);
  // The add-in has closed its page itself: the host takes the page away without calling its
  // handler again.
  if (page_) {
    if (!page_->closed) Log("page dropped");
    page_->closed = true;
    page_->handler = nullptr;
    page_->document = nullptr;
    page_ = nullptr;
  }
  addin_.addin = nullptr;
  addin_.connected = false;
  callbacks_ = nullptr;
}

void Application::UnloadAddin() {
  if (!addin_.library) return;
  DisconnectAddin();
  // The host keeps the library while the add-in still holds objects.
  page_ = nullptr;
  // Closing the documents clears their event sinks, and the notifications are dropped too, before
  // the library is asked whether it can go. Unmapping it while the host still held one of its
  // objects would leave pointers into missing code.
  CloseAll();
  notifications_.clear();
  if (addin_.canUnloadNow() == com::S_OK) dlclose(addin_.library);
  addin_ = LoadedAddin{};
}

HRESULT Application::RunCommand(const std::string& name) {
  if (!callbacks_) throw HostError("no add-in command object is registered");
  // A greyed-out item cannot be pressed: a command that items run is refused when the enable
  // method of every such item answers 0. An item without an enable method is always enabled; a
  // name that no item runs is called as it stands.
  std::vector<Text> enableMethods;
  bool alwaysEnabled = false;
  auto consider = [&](const Text& callback, const Text& enableMethod) {
    if (callback != U16(name)) return;
    if (enableMethod.empty()) alwaysEnabled = true;
    else enableMethods.push_back(enableMethod);
  };
  // Toolbar items and context menu items count alike, since both can run the same callback. If two
  // items share a command and their enable methods answer 0 and 1, the command runs; if both
  // answer 0, it is refused.
  if (commandManager_)
    for (const auto& group : commandManager_->groups)
      for (const CommandItem& item : group->items) consider(item.callback, item.enableMethod);
  for (const ContextMenuItem& item : contextMenu_) consider(item.callback, item.enableMethod);
  if (!alwaysEnabled && !enableMethods.empty()) {
    bool enabled = false;
    // Once one method has answered nonzero, the remaining ones are not called.
    for (const Text& method : enableMethods) enabled = enabled || CommandState(U8(method)) != 0;
    if (!enabled)
      throw HostError("command '" + name + "' is disabled (" + U8(enableMethods.front()) + " answers 0)");
  }
  Log("command " + name);
  // A failing command is returned as its HRESULT and not thrown, so the caller has to check it;
  // CommandState treats a failed call as an error instead.
  return com::InvokeByName(callbacks_.Get(), U16(name));
}

// The enable method gives its answer through the by-reference argument. The variable starts at 0,
// so a method that succeeds without writing to it reads as disabled.
int Application::CommandState(const std::string& name) {
  if (!callbacks_) throw HostError("no add-in command object is registered");
  std::int32_t state = 0;
  HRESULT hr = com::InvokeByName(callbacks_.Get(), U16(name), {com::ByRef(&state)});
  if (com::Failed(hr)) throw HostError("enable method '" + name + "' failed (" + com::HResultText(hr) + ")");
  return state;
}

// ---- pages ----
Page* Application::OpenPage() const { return page_ && page_->shown && !page_->closed ? page_.Get() : nullptr; }

// Finds a control by caption, or by number when the text starts with a hash: #12 means the control
// with id 12. Type 0 accepts any kind. It throws instead of returning null, so the callers below
// can use both the result and OpenPage without a check.
PageControl* Application::FindControl(const std::string& captionOrId, int type) const {
  Page* p = OpenPage();
  if (!p) throw HostError("no page is open");
  if (!captionOrId.empty() && captionOrId[0] == '#') {
    int id = std::atoi(captionOrId.c_str() + 1);
    for (auto& c : p->controls)
      if (c->id == id && (type == 0 || c->type == type)) return c.Get();
  } else {
    for (auto& c : p->controls)
      if (U8(c->caption) == captionOrId && (type == 0 || c->type == type)) return c.Get();
  }
  throw HostError("page '" + U8(p->title) + "' has no control '" + captionOrId + "'");
}

void Application::SetCheckbox(const std::string& control, bool checked) {
  auto* c = FindControl(control, host::kControlCheckbox);
  if (!c->enabled) throw HostError("check box '" + control + "' is disabled");
  // The new state is stored before the handler is called, so a handler that reads the control sees
  // what the user just did. The number and combo boxes below follow the same order.
  c->checked = checked;
  OpenPage()->handler->OnCheckboxCheck(c->id, checked ? -1 : 0);
}

void Application::PressButton(const std::string& control) {
  auto* c = FindControl(control, host::kControlButton);
  if (!c->enabled) throw HostError("button '" + control + "' is disabled");
  OpenPage()->handler->OnButtonPress(c->id);
}

void Application::SetNumber(const std::string& control, double value) {
  auto* c = FindControl(control, host::kControlNumberbox);
  if (!c->enabled) throw HostError("number box '" + control + "' is disabled");
  if (c->hasRange) {
    double lo = c->rangeMin, hi = c->rangeMax;
    // With a range of 0 to 10, a request for 12 is stored as 10, and the handler is told 10 as
    // well.
    if (value < lo || value > hi) value = std::clamp(value, lo, hi);  // the host keeps values in range
  }
  c->value = value;
  OpenPage()->handler->NumberChanged(c->id, value);
}

void Application::SelectComboItem(const std::string& control, int item) {
  auto* c = FindControl(control, host::kControlCombobox);
  if (!c->enabled) throw HostError("combo box '" + control + "' is disabled");
  if (item < 0 || item >= static_cast<int>(c->items.size()))
    throw HostError("combo box '" + control + "' has no item " + std::to_string(item));
  c->selection = item;
  OpenPage()->handler->OnComboboxSelectionChanged(c->id, item);
}

void Application::ClickTab(const std::string& caption) {
  Page* p = OpenPage();
  if (!p) throw HostError("no page is open");
  for (auto& t : p->tabs)
    if (U8(t->caption) == caption) {
      // The tab opens unless the handler refuses it (an unhandled click allows it).
      std::int16_t allow = -1;
      // The handler may close the page during the call, which drops the page's reference; this one
      // keeps the handler alive until the call returns.
      ComPtr<host::IPropertyManagerPage2Handler9> h = p->handler;
      const HRESULT hr = h->OnTabClicked(t->id, &allow);
      // Only a successful call that answers 0 keeps the old tab. The answer starts at -1, so a
      // handler that fails or leaves it untouched lets the tab open.
      if (com::Failed(hr) || allow != 0) p->activeTab = t->id;
      return;
    }
  throw HostError("page '" + U8(p->title) + "' has no tab '" + caption + "'");
}

// Closes the page as OK or Cancel and runs the handler's two closing calls, holding its own
// references to the page and the handler throughout.
void Application::ClosePage(bool accept) {
  ComPtr<Page> p = page_;
  if (!p || p->closed) throw HostError("no page is open");
  // Marked closed before the handler runs, so OpenPage already finds no page, a nested ClosePage
  // is refused, and a page the handler asks for now is not logged as replacing this one.
  p->closed = true;
  ComPtr<host::IPropertyManagerPage2Handler9> h = p->handler;
  Log(std::string("page close ") + (accept ? "1" : "2"));
  h->OnClose(accept ? host::kPageCloseOkay : host::kPageCloseCancel);
  h->AfterClose();
  // The handler may have created a new page during the closing calls; then page_ holds that one
  // and must be left alone.
  if (page_ == p) page_ = nullptr;
  p->handler = nullptr;
  p->document = nullptr;
}

std::int16_t Application::PageHelp() {
  Page* p = OpenPage();
  if (!p) throw HostError("no page is open");
  std::int16_t r = 0;
  p->handler->OpenHelp(&r);
  return r;
}

// Calls one handler method by its number from 1 to 37, with fixed arguments. The page does not
// have to be shown. Positions 2 and 3 call the closing methods without marking the page closed, so
// the host's own state does not change. Values written to the two output variables are dropped;
// only the HRESULT comes back.
HRESULT Application::CallHandlerPosition(int position) {
  Page* p = page_.Get();
  if (!p || !p->handler) throw HostError("no page handler");
  auto* h = p->handler.Get();
  std::int16_t s = 0;
  std::int32_t st = 0;
  switch (position) {
    case 1: return h->InstallClickCallback();
    case 2: return h->OnClose(0);
    case 3: return h->AfterClose();
    case 4: return h->OpenHelp(&s);
    case 5: return h->OnPreview(&s);
    case 6: return h->OnUndo();
    case 7: return h->OnRedo();
    case 8: return h->OpenChangelog();
    case 9: return h->OnGroupExpand(0, 0);
    case 10: return h->OnGroupCheck(0, 0);
    case 11: return h->OnTabClicked(0, &s);
    case 12: return h->OnOptionCheck(0);
    case 13: return h->OnTextChanged(0, u"");
    case 14: return h->OnCheckboxCheck(-100, 0);
    case 15: return h->OnSelectionboxFocusChanged(0);
    case 16: return h->OnButtonPress(-100);
    case 17: return h->OnSelectionboxListChanged(0, 0);
    case 18: return h->NumberChanged(-100, 0);
    case 19: return h->OnComboboxEditChanged(0, u"");
    case 20: return h->OnComboboxSelectionChanged(-100, 0);
    case 21: return h->OnListboxSelectionChanged(0, 0);
    case 22: return h->OnSelectionboxCalloutCreated(0);
    case 23: return h->OnSelectionboxCalloutDestroyed(0);
    case 24: return h->OnSubmitSelection(0, nullptr, 0);
    case 25: return h->OnActiveXControlCreated(0, 0);
    case 26: return h->OnSliderPositionChanged(0, 0);
    case 27: return h->OnSliderTrackingCompleted(0, 0);
    case 28: return h->OnKeystroke(0, 0, 0, 0);
    case 29: return h->OnPopupMenuItem(0);
    case 30: return h->OnPopupMenuItemUpdate(0, &st);
    case 31: return h->OnGainedFocus(0);
    case 32: return h->OnLostFocus(0);
    case 33: return h->OnWindowFromHandleControlCreated(0, 0);
    case 34: return h->OnListboxRMBUp(0, 0, 0);
    case 35: return h->OnNumberBoxTrackingCompleted(0, 0);
    case 36: return h->OnGroupCollapsed(0);
    case 37: return h->OnTabActivated(0);
    default: throw HostError("no handler operation at position " + std::to_string(position));
  }
}

// The comparison lets an older page be released without taking away the one that has since
// replaced it.
void Application::ReleasePage(Page* page) {
  if (page_.Get() == page) page_ = nullptr;
}

}  // namespace hostsim
