// The CAD host's object model as an add-in sees it: interfaces only. Every host object is a
// dispatch object; typed interfaces are reached with QueryInterface by IID. Texts are the host's
// UTF-16 text. Objects come back as counted references (null when the host has none); calls
// that can be refused answer false or a failure code as documented.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/connection.h"
#include "platform/com/stream.h"
#include "platform/com/unknown.h"

namespace host {

using com::ComPtr;
using com::HRESULT;
using com::IDispatch;
using com::IID;
using com::IUnknown;
using com::Variant;
using Text = std::u16string;

// Document types.
constexpr int kDocNone = 0, kDocPart = 1, kDocAssembly = 2, kDocDrawing = 3;

// Selection types.
constexpr int kSelFaces = 2, kSelDatumPlanes = 4, kSelSketches = 9, kSelSketchSegments = 10,
              kSelSketchPoints = 11, kSelComponents = 20, kSelBodyFeatures = 22, kSelExtSketchPoints = 25,
              kSelDatumAxes = 5, kSelCoordinateSystems = 61;

// Length units of a document.
constexpr int kUnitMillimetre = 0, kUnitCentimetre = 1, kUnitMetre = 2, kUnitInch = 3, kUnitFoot = 4,
              kUnitFootInch = 5, kUnitAngstrom = 6, kUnitNanometre = 7, kUnitMicron = 8, kUnitMil = 9,
              kUnitMicroInch = 10;

// Page control types.
constexpr int kControlLabel = 1, kControlCheckbox = 2, kControlButton = 3, kControlCombobox = 7,
              kControlNumberbox = 8;

// Page close reasons.
constexpr int kPageCloseOkay = 1, kPageCloseCancel = 2;

// Event sets and their event numbers (dispids).
constexpr IID kAppEvents = com::Guid("{83A33D22-37C5-11CE-BFD4-00400513BB57}");
constexpr IID kPartEvents = com::Guid("{83A33D32-37C5-11CE-BFD4-00400513BB57}");
constexpr IID kAssemblyEvents = com::Guid("{83A33D35-37C5-11CE-BFD4-00400513BB57}");
constexpr IID kDrawingEvents = com::Guid("{83A33D34-37C5-11CE-BFD4-00400513BB57}");
constexpr IID kModelViewEvents = com::Guid("{83A33D4C-37C5-11CE-BFD4-00400513BB57}");
constexpr IID kMouseEvents = com::Guid("{5266B813-FB5F-4831-AED1-A60AB431994A}");

namespace app_event {
constexpr int ActiveDocChange = 4;        // the active document changed
constexpr int ActiveModelDocChange = 5;   // raised after ActiveDocChange
constexpr int FileNew = 12;               // (new document, template path, document type)
constexpr int DocumentWindowNew = 13;     // a window of a document was made
constexpr int ViewNew = 21;               // a model view is being made
constexpr int ViewNewPost = 22;           // the model view made is ready
constexpr int DocumentLoadWindow = 26;    // a document opened from a file gets its window
constexpr int FileOpenPost = 28;          // a document was opened (or re-activated) and is active
}  // namespace app_event

namespace doc_event {  // shared numbering of part, assembly and drawing events
constexpr int FeatureTreeRebuild = 1;     // part, assembly
constexpr int Destroy = 2;                // part, assembly, drawing: the document closes
constexpr int RegenPost = 5;              // part, assembly, drawing
constexpr int FileSaveAs = 7;             // (new path name); before the file is written
constexpr int LoadFromStorage = 8;        // part, assembly: the document was loaded from its file
constexpr int FileSave = 9;               // before the file is written
constexpr int PartViewNew = 14;           // part: a new model view
constexpr int AssemblyViewNew = 16;       // assembly: a new model view
constexpr int PartItemRenamed = 17;       // (item type, old name, new name)
constexpr int AssemblyItemAdded = 18;     // (item type, item name)
constexpr int AssemblyItemRenamed = 19;   // (item type, old name, new name)
constexpr int PartLoadPost = 20;          // part: loading finished
constexpr int PartFeatureRebuild = 34;    // part: the feature tree was rebuilt
constexpr int AssemblyVisibilityChange = 36;
constexpr int PartItemDeleted = 41;       // (item type, item name)
constexpr int AssemblyRebuild = 42;
constexpr int AssemblyComponentMoved = 44;
constexpr int AssemblyComponentStateChange = 47;
constexpr int AssemblyItemDeleted = 52;   // (item type, item name); part 52: deletion before it happens
constexpr int AssemblyComponentMovedPost = 81;
}  // namespace doc_event
constexpr int kItemComponent = 2, kItemFeature = 3;

namespace view_event {
constexpr int Render = 5;       // after the host drew the view, its OpenGL context current
constexpr int Destroy = 6;      // the view's graphics are no longer used
constexpr int Activate = 11;    // the view's graphics are ready (before its first Render)
}  // namespace view_event

namespace mouse_event {  // arguments: x, y (view pixels), flags
constexpr int Move = 2, LeftDown = 3, LeftUp = 4, RightDown = 5, RightUp = 6, MiddleDown = 7, MiddleUp = 8;
}

struct IModelDoc;
struct IModelView;
struct IFeature;
struct IComponent;
struct IBody;
struct IFace;
struct IMathPoint;
struct IMathTransform;

// ---- math ----
struct IMathPoint : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000001}");
  using Base = IDispatch;
  virtual std::array<double, 3> ArrayData() = 0;
};
struct IMathVector : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000002}");
  using Base = IDispatch;
  virtual std::array<double, 3> ArrayData() = 0;
};
// 16 values: a 3x3 rotation (rows of the host's matrix), 3 translation values, 1 scale and 3
// values not used.
struct IMathTransform : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000003}");
  using Base = IDispatch;
  virtual std::vector<double> ArrayData() = 0;
};
struct IMathUtility : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000004}");
  using Base = IDispatch;
  virtual ComPtr<IMathPoint> CreatePoint(double x, double y, double z) = 0;
  virtual ComPtr<IMathVector> CreateVector(double x, double y, double z) = 0;
};

// ---- geometry ----
struct ITessellation : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000010}");
  using Base = IDispatch;
  virtual void SetNeedFaceFacetMap(bool on) = 0;
  virtual void SetNeedVertexParams(bool on) = 0;
  virtual void SetNeedVertexNormal(bool on) = 0;
  virtual void SetImprovedQuality(bool on) = 0;
  virtual double CurveChordTolerance() = 0;
  virtual void SetCurveChordTolerance(double v) = 0;
  virtual double CurveChordAngle() = 0;
  virtual void SetCurveChordAngle(double v) = 0;
  // The chord tolerance of surfaces (model length units).
  virtual void SetSurfaceChordTolerance(double v) = 0;
  virtual bool Tessellate() = 0;
  virtual int GetVertexCount() = 0;
  virtual int GetFacetCount() = 0;
  virtual std::array<double, 3> GetVertexPoint(int vertex) = 0;
  virtual std::array<double, 3> GetVertexNormal(int vertex) = 0;
  // Facets of a face (empty for a face outside the tessellated list); fins of a facet; vertices
  // of a fin (its start vertex first).
  virtual std::vector<int> GetFaceFacets(IFace* face) = 0;
  virtual std::vector<int> GetFacetFins(int facet) = 0;
  virtual std::vector<int> GetFinVertices(int fin) = 0;
};

struct IFace : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000011}");
  using Base = IDispatch;
  virtual ComPtr<IBody> GetBody() = 0;
  virtual ComPtr<IFace> GetNextFace() = 0;
  virtual int GetTessTriangleCount() = 0;
  // Nine floats per triangle (three corners).
  virtual std::vector<float> GetTessTriangles() = 0;
};

// Body types for IPartDoc::GetBodies.
constexpr int kBodyAll = -1, kBodySolid = 0, kBodySheet = 1;

struct IBody : IDispatch {
  static constexpr IID iid = com::Guid("{3A075BFD-9962-4431-8321-7AF4903C55AD}");
  using Base = IDispatch;
  virtual Text Name() = 0;
  virtual ComPtr<IFace> GetFirstFace() = 0;
  virtual int GetFaceCount() = 0;
  virtual std::vector<ComPtr<IFace>> GetFaces() = 0;
  // Tessellation of the given faces, or of every face when the list is empty.
  virtual ComPtr<ITessellation> GetTessellation(const std::vector<IFace*>& faces) = 0;
  // The display switch: true hides the body.
  virtual void HideBody(bool hide) = 0;
  virtual bool Visible() = 0;
};

// ---- features ----
struct IMacroFeatureData : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000020}");
  using Base = IDispatch;
  // The integer value of a parameter; false when there is no such parameter or it is not a number.
  virtual bool GetIntegerByName(const Text& name, int* value) = 0;
  virtual Text GetProgId() = 0;
  virtual void SetProgId(const Text& progId) = 0;
  virtual Text GetDescription() = 0;
  virtual void SetDescription(const Text& text) = 0;
  virtual bool AccessSelections(IModelDoc* doc, IComponent* component) = 0;
  virtual void ReleaseSelectionAccess() = 0;
};

struct ICoordinateSystemFeatureData : IDispatch {
  static constexpr IID iid = com::Guid("{9A543F7E-B9E9-49F4-B18A-BC310C8F079B}");
  using Base = IDispatch;
  virtual ComPtr<IMathTransform> Transform() = 0;
};

struct IRefPlane : IDispatch {
  static constexpr IID iid = com::Guid("{83A33D84-27C5-11CE-BFD4-00400513BB57}");
  using Base = IDispatch;
  // The four corners of the displayed plane (empty when the plane has none).
  virtual std::vector<ComPtr<IMathPoint>> CornerPoints() = 0;
  virtual ComPtr<IMathPoint> Origin() = 0;
  virtual ComPtr<IMathVector> Normal() = 0;
};

// Suppression options.
constexpr int kInThisConfiguration = 1, kInAllConfigurations = 2, kInSpecifiedConfigurations = 3;

struct IFeature : IDispatch {
  static constexpr IID iid = com::Guid("{83A33D38-27C5-11CE-BFD4-00400513BB57}");
  using Base = IDispatch;
  virtual Text Name() = 0;
  // "MacroFeature", "RefPlane", "CoordSys", "RefAxis", "3DProfileFeature", "ProfileFeature",
  // "Extrusion", "Revolution", "OriginProfileFeature".
  virtual Text GetTypeName() = 0;
  // The feature's own object: a reference plane, coordinate-system data, a sketch...
  virtual ComPtr<IDispatch> GetSpecificFeature() = 0;
  virtual ComPtr<IMacroFeatureData> GetDefinition() = 0;
  virtual bool IsSuppressed() = 0;
  // Suppression per configuration name (option and names as the caller passes them).
  virtual std::vector<bool> IsSuppressedIn(int option, const std::vector<Text>& configurations) = 0;
  // state 0 suppress, 1 unsuppress.
  virtual std::vector<bool> SetSuppressionIn(int state, int option, const std::vector<Text>& configurations) = 0;
  virtual int GetFaceCount() = 0;
  virtual std::vector<ComPtr<IFace>> GetFaces() = 0;
};

// The data of a new macro feature.
struct MacroFeatureSpec {
  Text baseName;
  Text progId;
  std::vector<Text> paramNames;
  std::vector<int> paramTypes;
  std::vector<Text> paramValues;
  std::vector<int> dimTypes;
  std::vector<double> dimValues;
  std::vector<Text> icons;  // default, suppressed, highlighted
  int options = 0;
};

struct IFeatureManager : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000021}");
  using Base = IDispatch;
  virtual std::vector<ComPtr<IFeature>> GetFeatures(bool topLevelOnly) = 0;
  // S_OK with the new feature (the host may make the name unique), or a failure code.
  virtual HRESULT InsertMacroFeature(const MacroFeatureSpec& request, IFeature** feature) = 0;
  // A reference plane from the current selection: up to three constraint pairs.
  virtual ComPtr<IFeature> InsertRefPlane(int c1, double v1, int c2, double v2, int c3, double v3) = 0;
  virtual ComPtr<IFeature> CreateCoordinateSystemUsingNumericalValues(bool useLocation, double x, double y, double z,
                                                                     bool useRotation, double a, double b,
                                                                     double c) = 0;
  virtual void HideBodies() = 0;
  virtual void ShowBodies() = 0;
  virtual void UpdateFeatureTree() = 0;
};

// ---- sketches ----
struct ISketchPoint : IDispatch {
  static constexpr IID iid = com::Guid("{83A33DBD-27C5-11CE-BFD4-00400513BB57}");
  using Base = IDispatch;
  virtual double X() = 0;
  virtual double Y() = 0;
  virtual double Z() = 0;
  virtual void SetX(double v) = 0;
  virtual void SetY(double v) = 0;
  virtual void SetZ(double v) = 0;
};
// Segment types.
constexpr int kSegmentLine = 0, kSegmentArc = 1, kSegmentSpline = 3;
struct ISketchSegment : IDispatch {
  static constexpr IID iid = com::Guid("{83A33DBF-27C5-11CE-BFD4-00400513BB57}");
  using Base = IDispatch;
  virtual int GetType() = 0;
};
struct ISketchLine : IDispatch {
  static constexpr IID iid = com::Guid("{83A33DC1-27C5-11CE-BFD4-00400513BB57}");
  using Base = IDispatch;
  virtual ComPtr<ISketchPoint> GetStartPoint() = 0;
  virtual ComPtr<ISketchPoint> GetEndPoint() = 0;
};
struct ISketchArc : IDispatch {
  static constexpr IID iid = com::Guid("{83A33DC3-27C5-11CE-BFD4-00400513BB57}");
  using Base = IDispatch;
  virtual int IsCircle() = 0;  // 1 for a full circle
  virtual ComPtr<ISketchPoint> GetCenterPoint() = 0;
  virtual ComPtr<ISketchPoint> GetStartPoint() = 0;
  virtual ComPtr<ISketchPoint> GetEndPoint() = 0;
  virtual double GetRadius() = 0;
  virtual bool SetRadius(double r) = 0;
};
struct ISketchSpline : IDispatch {
  static constexpr IID iid = com::Guid("{83A33DCB-27C5-11CE-BFD4-00400513BB57}");
  using Base = IDispatch;
  virtual int GetPointCount() = 0;
  // A VARIANT array of dispatch pointers (the sketch points).
  virtual Variant GetPoints() = 0;
};
struct ISketch : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000030}");
  using Base = IDispatch;
  virtual bool Is3D() = 0;
  virtual ComPtr<IMathTransform> ModelToSketchTransform() = 0;
  virtual std::vector<ComPtr<ISketchPoint>> GetSketchPoints() = 0;
  virtual std::vector<ComPtr<ISketchSegment>> GetSketchSegments() = 0;
};
struct ISketchManager : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000031}");
  using Base = IDispatch;
  virtual ComPtr<ISketch> ActiveSketch() = 0;
  // Opens a new 3D sketch when none is edited, else closes the edited one. S_OK or a failure.
  virtual HRESULT Insert3DSketch(bool updateEditRebuild) = 0;
  virtual ComPtr<ISketchPoint> CreatePoint(double x, double y, double z) = 0;
  virtual ComPtr<ISketchSegment> CreateLine(double x1, double y1, double z1, double x2, double y2, double z2) = 0;
  // `points` holds x, y, z of `count` points.
  virtual ComPtr<ISketchSegment> CreateSpline(int count, const double* points, bool simulateNaturalEnds) = 0;
  // The two bulk-edit switches: add directly to the database, display entities when added.
  virtual void SetAddToDB(bool on) = 0;
  virtual void SetDisplayWhenAdded(bool on) = 0;
};

// ---- selection, components ----
struct IComponent : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000040}");
  using Base = IDispatch;
  // Nested components are named by the "/"-separated names of their parents and their own.
  virtual Text Name() = 0;
  virtual ComPtr<IMathTransform> Transform(bool inAssembly) = 0;
  // 1 when hidden (or, with considerSuppressed, suppressed), else 0.
  virtual int IsHidden(bool considerSuppressed) = 0;
  virtual ComPtr<IModelDoc> GetModelDoc() = 0;
};

struct ISelectionMgr : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000041}");
  using Base = IDispatch;
  // Indices are 1-based; mark -1 means any mark.
  virtual int GetSelectedObjectCount(int mark) = 0;
  virtual int GetSelectedObjectType(int index, int mark) = 0;
  virtual ComPtr<IDispatch> GetSelectedObject(int index, int mark) = 0;
  virtual ComPtr<IComponent> GetSelectedObjectsComponent(int index, int mark) = 0;
};

// ---- views ----
struct IMouse : IDispatch {  // raises kMouseEvents
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000050}");
  using Base = IDispatch;
};
struct IModelView : IDispatch {  // raises kModelViewEvents
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000051}");
  using Base = IDispatch;
  virtual std::intptr_t GetViewHWND() = 0;
  virtual ComPtr<IMouse> GetMouse() = 0;
  virtual ComPtr<IModelView> GetNext() = 0;
  virtual void GraphicsRedraw(int rect) = 0;
};
// Section-view data: up to three section planes, each a point and a normal (null when unused).
// It also answers IRefPlane for its first plane.
struct ISectionViewData : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000052}");
  using Base = IDispatch;
  virtual ComPtr<IMathPoint> PlanePoint(int index) = 0;    // index 1 to 3
  virtual ComPtr<IMathVector> PlaneNormal(int index) = 0;
};
struct IModelViewManager : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000053}");
  using Base = IDispatch;
  // Null when the view has no section view.
  virtual ComPtr<ISectionViewData> GetSectionViewData(const Text& name) = 0;
};

// ---- notifications ----
struct IUserNotification : IDispatch {
  static constexpr IID iid = com::Guid("{FBECBF42-214C-4B6C-943C-C838FA2A7564}");
  using Base = IDispatch;
  virtual void SetTitle(const Text& title) = 0;
  virtual void SetMessage(const Text& message) = 0;
  // Display properties in the host's order: severity (0 information, 1 success, 2 warning,
  // 3 error), two further values, a flag and a last value. Each answers the host's result.
  virtual HRESULT SetSeverity(int severity) = 0;
  virtual HRESULT SetValue2(int v) = 0;
  virtual HRESULT SetValue3(int v) = 0;
  virtual HRESULT SetFlag(bool on) = 0;
  virtual HRESULT SetValue5(int v) = 0;
};
// The add-in's callback object of a notification (implemented by the add-in).
struct IUserNotificationHandler : IUnknown {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000060}");
  virtual HRESULT OnAction1(std::int16_t value) = 0;
  virtual HRESULT OnAction2(std::int16_t value) = 0;
  virtual HRESULT OnAction3() = 0;
  virtual HRESULT OnAction4() = 0;
};

// ---- documents ----
struct IModelDocExtension : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000070}");
  using Base = IDispatch;
  // Selects by name and type ("PLANE", "SKETCH", "EXTSKETCHPOINT", "BODYFEATURE", "FACE",
  // "COORDSYS", "COMPONENT") or, with an empty name, the object of that type nearest to (x, y, z).
  virtual bool SelectByID(const Text& name, const Text& type, double x, double y, double z, bool append, int mark,
                          IDispatch* callout, int options) = 0;
  virtual bool ViewZoomToBox(IMathPoint* lower, IMathPoint* upper) = 0;
  virtual bool GetBox(ComPtr<IMathPoint>* lower, ComPtr<IMathPoint>* upper) = 0;
  // Shows a notification with the add-in's handler; `value` is in/out.
  virtual HRESULT ShowNotification(IUserNotification* notification, IDispatch* handler, int* value) = 0;
  // Moves a feature (location 4: to the top of the tree).
  virtual bool ReorderFeature(const Text& name, const Text& otherName, int location) = 0;
  // A switch of the document's graphics, on while the add-in shows its own comparison.
  virtual void SetDisplaySwitch(bool on) = 0;
};

struct IModelDoc : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000071}");
  using Base = IDispatch;
  virtual int GetType() = 0;
  virtual Text GetTitle() = 0;
  virtual Text GetPathName() = 0;
  virtual ComPtr<IModelDoc> GetNext() = 0;
  virtual ComPtr<IModelView> ActiveView() = 0;
  virtual ComPtr<IModelView> GetFirstModelView() = 0;
  virtual ComPtr<ISelectionMgr> SelectionManager() = 0;
  virtual ComPtr<IFeatureManager> FeatureManager() = 0;
  virtual ComPtr<IModelViewManager> ModelViewManager() = 0;
  virtual ComPtr<IModelDocExtension> Extension() = 0;
  virtual ComPtr<ISketchManager> SketchManager() = 0;
  virtual int GetConfigurationCount() = 0;
  virtual std::vector<Text> GetConfigurationNames() = 0;
  virtual Text GetActiveConfigurationName() = 0;
  virtual int GetFeatureCount() = 0;
  virtual int GetLengthUnit() = 0;
  // The add-in storage stream of that name inside the document (made on first use), null when
  // the document cannot give one; every use ends with ReleaseAddinStream.
  virtual ComPtr<com::IStream> OpenAddinStream(const Text& name) = 0;
  virtual void ReleaseAddinStream(const Text& name) = 0;
  virtual void ClearSelection(bool all) = 0;
  // The refresh of the view that follows a zoom.
  virtual void ViewRefresh() = 0;
  virtual void ForceRebuild() = 0;
  // Brackets around a run of changes.
  virtual void BeginChange() = 0;
  virtual void EndChange() = 0;
  virtual ComPtr<IFeature> CreatePlaneFixed(const std::array<double, 3>& p1, const std::array<double, 3>& p2,
                                            const std::array<double, 3>& p3, bool flag) = 0;
  virtual bool InsertAxis(bool flag) = 0;
  // The document's operation on the selected sketch.
  virtual void EditSelectedSketch() = 0;
};

struct IPartDoc : IDispatch {
  static constexpr IID iid = com::Guid("{83A33D32-27C5-11CE-BFD4-00400513BB57}");
  using Base = IDispatch;
  // A VARIANT array of dispatch pointers (IBody); empty (VT_EMPTY) when there is none.
  virtual Variant GetBodies(int bodyType, bool visibleOnly) = 0;
};
struct IAssemblyDoc : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000072}");
  using Base = IDispatch;
  virtual std::vector<ComPtr<IComponent>> GetComponents(bool topLevelOnly) = 0;
  virtual ComPtr<IComponent> GetComponentByName(const Text& name) = 0;
};

// ---- command manager ----
struct ICommandTabBox : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000080}");
  using Base = IDispatch;
  virtual bool AddCommands(int count, const std::int32_t* commandIds, const std::int32_t* textStyles) = 0;
};
struct ICommandTab : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000081}");
  using Base = IDispatch;
  virtual Text Title() = 0;
  virtual ComPtr<ICommandTabBox> AddCommandTabBox() = 0;
  // Inserts a separator before the command; answers the box that holds the commands after it.
  virtual ComPtr<ICommandTabBox> AddSeparator(ICommandTabBox* box, int commandId) = 0;
};
struct ICommandGroup : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000082}");
  using Base = IDispatch;
  virtual void SetIconList(const Variant& files) = 0;
  virtual void SetMainIconList(const Variant& files) = 0;
  virtual int AddCommandItem(const Text& name, int position, const Text& hint, const Text& tooltip, int imageIndex,
                             const Text& callback, const Text& enableMethod, int userId, int options) = 0;
  virtual void SetHasToolbar(bool on) = 0;
  virtual void SetHasMenu(bool on) = 0;
  virtual bool Activate() = 0;
  virtual int GetCommandID(int index) = 0;
};
struct ICommandManager : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000083}");
  using Base = IDispatch;
  virtual ComPtr<ICommandGroup> CreateCommandGroup(int userId, const Text& title, const Text& tooltip,
                                                   const Text& hint, int position, bool ignorePrevious,
                                                   int* error) = 0;
  virtual HRESULT RemoveCommandGroup(int userId, bool* removed) = 0;
  virtual ComPtr<ICommandTab> GetCommandTab(int docType, const Text& title) = 0;
  virtual ComPtr<ICommandTab> AddCommandTab(int docType, const Text& title) = 0;
  virtual bool RemoveCommandTab(ICommandTab* tab) = 0;
};

// ---- PropertyManager pages ----
struct IPMPControl : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000090}");
  using Base = IDispatch;
  virtual int GetId() = 0;
  virtual bool Enabled() = 0;
  virtual void SetEnabled(bool on) = 0;
  virtual bool Visible() = 0;
  virtual void SetVisible(bool on) = 0;
  virtual Text Caption() = 0;
  virtual void SetCaption(const Text& text) = 0;
  virtual void SetStyle(int style) = 0;
};
struct IPMPCheckbox : IDispatch {
  static constexpr IID iid = com::Guid("{EBBD7B5A-170D-11D5-AF24-00C04F603FAF}");
  using Base = IDispatch;
  virtual bool Checked() = 0;
  virtual void SetChecked(bool on) = 0;
};
struct IPMPButton : IDispatch {
  static constexpr IID iid = com::Guid("{3A66C294-17CE-11D5-AF24-00C04F603FAF}");
  using Base = IDispatch;
};
struct IPMPCombobox : IDispatch {
  static constexpr IID iid = com::Guid("{0BD2BA62-18C5-11D5-AF24-00C04F603FAF}");
  using Base = IDispatch;
  virtual int AddItems(const std::vector<Text>& items) = 0;
  virtual void Clear() = 0;
  virtual int GetCurrentSelection() = 0;  // -1 when none
  virtual void SetCurrentSelection(int index) = 0;
  virtual std::vector<Text> Items() = 0;
};
// Number-box unit codes.
constexpr int kUnitNone = 0, kUnitWhole = 1, kUnitPlain = 2, kUnitLength = 3, kUnitAngle = 4, kUnitPercent = 11;
struct IPMPNumberbox : IDispatch {
  static constexpr IID iid = com::Guid("{96567554-1EDA-11D5-AF25-00C04F603FAF}");
  using Base = IDispatch;
  virtual double Value() = 0;
  virtual void SetValue(double v) = 0;
  virtual void SetRange(int unit, double minimum, double maximum, bool inclusive, double increment,
                        double fastIncrement, double slowIncrement) = 0;
};
struct IPMPLabel : IDispatch {
  static constexpr IID iid = com::Guid("{EBBD7B58-170D-11D5-AF24-00C04F603FAF}");
  using Base = IDispatch;
  virtual Text Caption() = 0;
  virtual void SetCaption(const Text& text) = 0;
  // The label's display style bits, passed through as the add-in gives them.
  virtual void SetStyle(int style) = 0;
};
struct IPMPGroup : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000091}");
  using Base = IDispatch;
  virtual ComPtr<IPMPControl> AddControl(int id, int type, const Text& caption, int alignment, int options,
                                         const Text& tooltip) = 0;
  virtual void SetExpanded(bool on) = 0;
  virtual bool Expanded() = 0;
  virtual void SetVisible(bool on) = 0;
};
struct IPMPTab : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000092}");
  using Base = IDispatch;
  virtual ComPtr<IPMPControl> AddControl(int id, int type, const Text& caption, int alignment, int options,
                                         const Text& tooltip) = 0;
  virtual ComPtr<IPMPGroup> AddGroupBox(int id, const Text& caption, int options) = 0;
};
struct IPropertyManagerPage : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A00000093}");
  using Base = IDispatch;
  virtual ComPtr<IPMPGroup> AddGroupBox(int id, const Text& caption, int options) = 0;
  virtual ComPtr<IPMPTab> AddTab(int id, const Text& caption, const Text& icon, int options) = 0;
  // Shows the page; answers 0 when shown.
  virtual int Show(int display) = 0;
};

// The add-in's page handler: 37 operations in this order (positions 1 to 37). Operations that a
// page does not handle answer E_NOTIMPL.
struct IPropertyManagerPage2Handler9 : IUnknown {
  static constexpr IID iid = com::Guid("{46BB87B4-AFF4-4E3F-B77E-B459356F660C}");
  virtual HRESULT InstallClickCallback() = 0;                              // 1: after the page is active
  virtual HRESULT OnClose(std::int32_t reason) = 0;                        // 2
  virtual HRESULT AfterClose() = 0;                                        // 3
  virtual HRESULT OpenHelp(std::int16_t* result) = 0;                      // 4
  virtual HRESULT OnPreview(std::int16_t* result) = 0;                     // 5
  virtual HRESULT OnUndo() = 0;                                            // 6
  virtual HRESULT OnRedo() = 0;                                            // 7
  virtual HRESULT OpenChangelog() = 0;                                     // 8: the "what's new" button
  virtual HRESULT OnGroupExpand(std::int32_t id, std::int16_t expanded) = 0;  // 9
  virtual HRESULT OnGroupCheck(std::int32_t id, std::int16_t checked) = 0;    // 10
  // 11: the user clicked a tab; the handler writes whether the host may switch to it (0 refuses).
  virtual HRESULT OnTabClicked(std::int32_t id, std::int16_t* allow) = 0;
  virtual HRESULT OnOptionCheck(std::int32_t id) = 0;                      // 12
  virtual HRESULT OnTextChanged(std::int32_t id, const Text& text) = 0;    // 13
  virtual HRESULT OnCheckboxCheck(std::int32_t id, std::int16_t state) = 0;  // 14
  virtual HRESULT OnSelectionboxFocusChanged(std::int32_t id) = 0;         // 15
  virtual HRESULT OnButtonPress(std::int32_t id) = 0;                      // 16
  virtual HRESULT OnSelectionboxListChanged(std::int32_t id, std::int32_t count) = 0;  // 17
  virtual HRESULT NumberChanged(std::int32_t id, double value) = 0;        // 18
  virtual HRESULT OnComboboxEditChanged(std::int32_t id, const Text& text) = 0;  // 19
  virtual HRESULT OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) = 0;  // 20
  virtual HRESULT OnListboxSelectionChanged(std::int32_t id, std::int32_t item) = 0;   // 21
  virtual HRESULT OnSelectionboxCalloutCreated(std::int32_t id) = 0;       // 22
  virtual HRESULT OnSelectionboxCalloutDestroyed(std::int32_t id) = 0;     // 23
  virtual HRESULT OnSubmitSelection(std::int32_t id, IDispatch* selection, std::int32_t type) = 0;  // 24
  virtual HRESULT OnActiveXControlCreated(std::int32_t id, std::int16_t status) = 0;  // 25
  virtual HRESULT OnSliderPositionChanged(std::int32_t id, double value) = 0;         // 26
  virtual HRESULT OnSliderTrackingCompleted(std::int32_t id, double value) = 0;       // 27
  virtual HRESULT OnKeystroke(std::int32_t wParam, std::int32_t message, std::int32_t lParam, std::int32_t id) = 0;  // 28
  virtual HRESULT OnPopupMenuItem(std::int32_t id) = 0;                    // 29
  virtual HRESULT OnPopupMenuItemUpdate(std::int32_t id, std::int32_t* state) = 0;  // 30
  virtual HRESULT OnGainedFocus(std::int32_t id) = 0;                      // 31
  virtual HRESULT OnLostFocus(std::int32_t id) = 0;                        // 32
  virtual HRESULT OnWindowFromHandleControlCreated(std::int32_t id, std::int16_t status) = 0;  // 33
  virtual HRESULT OnListboxRMBUp(std::int32_t id, std::int32_t x, std::int32_t y) = 0;  // 34
  virtual HRESULT OnNumberBoxTrackingCompleted(std::int32_t id, double value) = 0;      // 35
  virtual HRESULT OnGroupCollapsed(std::int32_t id) = 0;                   // 36
  virtual HRESULT OnTabActivated(std::int32_t id) = 0;                     // 37
};

// ---- the add-in's interfaces that the host calls ----
struct ISwAddin : IUnknown {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A000000A0}");
  virtual HRESULT ConnectToHost(IDispatch* application, std::int32_t cookie, com::VARIANT_BOOL* connected) = 0;
  virtual HRESULT DisconnectFromHost(com::VARIANT_BOOL* disconnected) = 0;
};
// The macro-feature callbacks, on an object the host makes through the feature's ProgID.
struct ISwComFeature : IUnknown {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A000000A1}");
  virtual HRESULT EditMesh(IDispatch* application, IDispatch* document, IDispatch* feature) = 0;
  virtual HRESULT RelinkMesh(IDispatch* application, IDispatch* document, IDispatch* feature,
                             com::VARIANT* result) = 0;
  virtual HRESULT Security(IDispatch* application, IDispatch* document, IDispatch* feature,
                           com::VARIANT* result) = 0;
};

// ---- the application ----
struct IContextMenuHost : IDispatch {
  static constexpr IID iid = com::Guid("{4B1D0001-6A6E-4C8B-9E51-3F2A000000B0}");
  using Base = IDispatch;
  virtual bool AddMenuPopupIcon(int docType, int selectionType, const Text& hint, int identifier,
                                const Text& callback, const Text& enableMethod, const Text& customName,
                                const Variant& icons) = 0;
};

struct IApplication : IDispatch {  // raises kAppEvents
  static constexpr IID iid = com::Guid("{83A33D22-27C5-11CE-BFD4-00400513BB57}");
  using Base = IDispatch;
  virtual ComPtr<IModelDoc> ActiveDoc() = 0;
  virtual ComPtr<IModelDoc> GetFirstDocument() = 0;
  virtual int IsSame(IModelDoc* a, IModelDoc* b) = 0;  // 1 when the same document
  virtual Text RevisionNumber() = 0;
  virtual ComPtr<ICommandManager> GetCommandManager(int cookie) = 0;
  // Registers the object whose methods the command and enable callbacks name.
  virtual bool SetAddinCallbackInfo(std::intptr_t module, IDispatch* callbacks, int cookie) = 0;
  virtual ComPtr<IPropertyManagerPage> CreatePropertyManagerPage(const Text& title, int options, IUnknown* handler,
                                                                 int* error) = 0;
  virtual ComPtr<IDispatch> DefineUserNotification(const Text& name) = 0;
  virtual ComPtr<IMathUtility> GetMathUtility() = 0;
  virtual bool GetUserPreferenceToggle(int preference) = 0;
};

}  // namespace host
