// The simulated CAD host: the application object the add-in sees, and the host-side API that
// tests (C++) and scripts (kelvane-host) drive it with.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include "hostsim/model.h"

namespace hostsim {

// A failure of the host-side API (bad argument, unknown name); the message says what.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Application : public HostObject<Application, host::IApplication, host::IContextMenuHost> {
 public:
  Application();
  ~Application() override;

  // ---- IApplication ----
  ComPtr<host::IModelDoc> ActiveDoc() override { return ComPtr<host::IModelDoc>(active_.Get()); }
  ComPtr<host::IModelDoc> GetFirstDocument() override;
  int IsSame(host::IModelDoc* a, host::IModelDoc* b) override;
  Text RevisionNumber() override { return revision; }
  ComPtr<host::ICommandManager> GetCommandManager(int cookie) override;
  bool SetAddinCallbackInfo(std::intptr_t module, com::IDispatch* callbacks, int cookie) override;
  ComPtr<host::IPropertyManagerPage> CreatePropertyManagerPage(const Text& title, int options, com::IUnknown* handler,
                                                               int* error) override;
  ComPtr<com::IDispatch> DefineUserNotification(const Text& name) override;
  ComPtr<host::IMathUtility> GetMathUtility() override;
  bool GetUserPreferenceToggle(int preference) override;
  // ---- IContextMenuHost ----
  bool AddMenuPopupIcon(int docType, int selectionType, const Text& hint, int identifier, const Text& callback,
                        const Text& enableMethod, const Text& customName, const com::Variant& icons) override;

  // ---- host side: documents ----
  Document* NewDocument(int type, const std::string& title = {});
  // Opens a document file written by Save (an assembly also opens its part documents).
  Document* OpenDocument(const std::filesystem::path& path);
  void SaveDocument(Document* doc, const std::filesystem::path& path = {});
  void CloseDocument(Document* doc);
  void CloseAll();
  void Activate(Document* doc);
  Document* Active() const { return active_.Get(); }
  const std::vector<ComPtr<Document>>& Documents() const { return documents_; }
  Document* FindDocument(const std::string& title) const;
  View* NewView(Document* doc);

  // Bodies, features and components.
  Body* AddBody(Document* doc, const std::string& name, std::vector<Solid> solids);
  Component* AddComponent(Document* assembly, Document* part, const std::string& name, const Placement& placement,
                          const std::string& parentPath = {});
  void MoveComponent(Document* assembly, const std::string& name, const Placement& placement);
  void SetComponentHidden(Document* assembly, const std::string& name, bool hidden);
  void DeleteFeature(Document* doc, const std::string& name);
  void RenameFeature(Document* doc, const std::string& oldName, const std::string& newName);
  // Undoes the last feature deletion, as the host's Undo does: the feature is back where it stood
  // (an assembly raises its item-added event) and the document is rebuilt, regenerating it.
  // HostError when there is no deletion to undo.
  void UndoDelete(Document* doc);
  // Rebuilds: regenerates macro features through their handler objects, raises the rebuild events.
  void Rebuild(Document* doc);
  void EditFeature(Document* doc, const std::string& name);
  void SetFeatureSuppressed(Document* doc, const std::string& name, bool suppressed);

  // A reference plane feature (origin, normal, in-plane x axis, displayed size); HostError for a
  // zero normal or x axis, or an x axis along the normal.
  RefPlane* AddRefPlane(Document* doc, const std::string& name, const Vec3& origin, const Vec3& normal,
                        const Vec3& xAxis, double size);
  // The reference plane of a feature; null when there is no such feature or it is no plane.
  RefPlane* FindRefPlane(Document* doc, const std::string& name) const;

  // Selection.
  void SelectFeature(Document* doc, const std::string& name, bool append = false);
  void SelectFace(Document* doc, const std::string& body, int face, bool append = false);
  void ClearSelection(Document* doc);

  // Sketches. A 2D sketch lies on a reference plane: its coordinates are the plane's x and y
  // (z = 0 on the plane). The entity functions add to the document's edited sketch (2D or 3D) in
  // its own coordinates and answer the new entity's index (points: in the sketch's point list,
  // which also holds every segment's points; segments: in its segment list). HostError when no
  // sketch is edited or an argument is unusable.
  Sketch* EditSketchOnPlane(Document* doc, const std::string& plane);
  void ExitSketch(Document* doc);
  Sketch* EditedSketch(Document* doc) const;
  int AddSketchPoint(Document* doc, const Vec3& p);
  int AddSketchLine(Document* doc, const Vec3& start, const Vec3& end);
  // An arc from start to end about the centre (radius: the start's distance); a circle.
  int AddSketchArc(Document* doc, const Vec3& centre, const Vec3& start, const Vec3& end);
  int AddSketchCircle(Document* doc, const Vec3& centre, double radius);
  int AddSketchSpline(Document* doc, const std::vector<Vec3>& points);
  // Selects a point (type 11) or a segment (type 10) of the edited sketch by index.
  void SelectSketchPoint(Document* doc, int index, bool append = false);
  void SelectSketchSegment(Document* doc, int index, bool append = false);

  // Frames and input on a view (the active document's first view when null).
  bool RunFrame(View* view = nullptr);
  void MouseMove(int x, int y, View* view = nullptr);
  // button: 0 left, 1 right, 2 middle.
  void MouseButton(int button, bool down, int x, int y, View* view = nullptr);
  void Click(int button, int x, int y, View* view = nullptr);
  // Sends a window message to the view window as the host's message loop would.
  std::intptr_t SendViewMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam, View* view = nullptr);
  View* ActiveViewOf(Document* doc = nullptr) const;
  // Runs one frame in every view whose redraw was asked for since its last frame (the host's
  // idle processing); answers the number of frames run.
  int RunPendingRedraws();
  // The host's main window: the active window of the host's thread.
  win32::HWND MainWindow() const { return mainWindow_; }

  // ---- the add-in ----
  // Loads the library, runs its registration, finds its add-in class and connects it.
  // Throws HostError with the reason when any step fails.
  void LoadAddin(const std::filesystem::path& library, bool registerServer = true);
  // Disconnects and releases the add-in; the library stays loaded until UnloadAddin.
  void DisconnectAddin();
  void UnloadAddin();
  bool AddinConnected() const { return addin_.connected; }
  HRESULT ConnectResult() const { return connectResult_; }
  // Calls a command callback by name, as pressing one of its items does: HostError when every
  // item that runs it is disabled (its enable method answers 0).
  HRESULT RunCommand(const std::string& name);
  // The state an enable callback answers (0 disabled, 1 enabled, 3 checked).
  int CommandState(const std::string& name);
  CommandManager* Commands() const { return commandManager_.Get(); }
  struct ContextMenuItem {
    int docType, selectionType, identifier;
    Text hint, callback, enableMethod, customName;
    std::vector<Text> icons;
  };
  const std::vector<ContextMenuItem>& ContextMenuItems() const { return contextMenu_; }

  // ---- pages ----
  Page* OpenPage() const;
  // Controls are found by caption (first match), or by "#id" with the given control type.
  PageControl* FindControl(const std::string& captionOrId, int type = 0) const;
  void SetCheckbox(const std::string& control, bool checked);
  void PressButton(const std::string& control);
  void SetNumber(const std::string& control, double value);
  void SelectComboItem(const std::string& control, int item);
  void ClickTab(const std::string& caption);
  void ClosePage(bool accept);
  std::int16_t PageHelp();
  // Calls the handler's operation at position 1 to 37 with neutral arguments.
  HRESULT CallHandlerPosition(int position);

  // ---- notifications shown by the add-in ----
  const std::vector<ShownNotification>& Notifications() const { return shown_; }

  // ---- host state ----
  Text revision = u"31.2.0";
  std::map<int, bool> preferences;
  std::vector<std::string> log;  // one line per host event raised, for tests
  bool refuseCallbackInfo = false;
  bool refusePages = false;
  int viewWidth = 640, viewHeight = 480;
  void RaiseAppEvent(int dispid, const std::vector<com::Variant>& args = {});
  void Log(const std::string& line) { log.push_back(line); }
  // The host's feature-handler object for a ProgID (made through the registry and the library).
  ComPtr<host::ISwComFeature> FeatureHandler(const Text& progId);
  MathUtility* Math() { return math_.Get(); }
  Page* CurrentPage() const { return page_.Get(); }
  void ReleasePage(Page* page);

 private:
  void SetActive(Document* doc, bool raise);
  void ConnectLoadedAddin(bool registerServer, com::DllRegisterServerFn reg);
  ComPtr<Document> ReadDocument(const std::filesystem::path& path, std::vector<ComPtr<Document>>& opened);
  ComPtr<Document> active_;
  std::vector<ComPtr<Document>> documents_;
  ComPtr<CommandManager> commandManager_;
  ComPtr<com::IDispatch> callbacks_;
  ComPtr<MathUtility> math_;
  ComPtr<Page> page_;
  std::map<Text, ComPtr<Notification>> notifications_;
  std::vector<ShownNotification> shown_;
  std::vector<ContextMenuItem> contextMenu_;
  LoadedAddin addin_;
  HRESULT connectResult_ = com::S_OK;
  int untitled_ = 0;
  win32::HWND mainWindow_ = nullptr;
  friend class Document;
};

}  // namespace hostsim
