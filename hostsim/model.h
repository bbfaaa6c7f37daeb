// The simulated host's objects: application, documents, features, sketches, bodies, components,
// views, pages and commands.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostsim/geometry.h"
#include "hostsim/object.h"
#include "platform/com/server.h"
#include "platform/gl/wgl.h"
#include "platform/win32/types.h"

namespace hostsim {

// Face points at Body, and View and Feature point at Document, before those classes are defined. A
// plain pointer to an incomplete type is enough for that. Application is not defined in this
// header at all.
class Application;
class Document;
class Body;
class View;

// ---- math objects ----
class MathPoint : public HostObject<MathPoint, host::IMathPoint> {
 public:
  // The coordinates are copied in and copied out again, and there is no setter, so a point that
  // was handed out keeps its values whatever later happens to the object it was taken from.
  explicit MathPoint(Vec3 p) : p_(p) {}
  std::array<double, 3> ArrayData() override { return p_; }
 private:
  Vec3 p_;
};
class MathVector : public HostObject<MathVector, host::IMathVector> {
 public:
  explicit MathVector(Vec3 v) : v_(v) {}
  std::array<double, 3> ArrayData() override { return v_; }
 private:
  Vec3 v_;
};
// Rotation (rows), translation, scale.
struct Placement {
  // Starts as the identity, so a default Placement turns nothing, moves nothing and scales by 1.
  // Entries 0 to 2 are the first row, 3 to 5 the second, 6 to 8 the third.
  std::array<double, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
  Vec3 translation{0, 0, 0};
  double scale = 1.0;
  Vec3 Apply(const Vec3& p) const;
  std::vector<double> Values() const;  // the host's 16 values
};
class MathTransform : public HostObject<MathTransform, host::IMathTransform> {
 public:
  // Takes its own copy of the placement. A caller that keeps the transform goes on seeing the old
  // values after the component it came from has moved, and has to ask for a new one.
  explicit MathTransform(Placement p) : p_(p) {}
  std::vector<double> ArrayData() override { return p_.Values(); }
 private:
  Placement p_;
};
class MathUtility : public HostObject<MathUtility, host::IMathUtility> {
 public:
  ComPtr<host::IMathPoint> CreatePoint(double x, double y, double z) override;
  ComPtr<host::IMathVector> CreateVector(double x, double y, double z) override;
};

// ---- bodies ----
class Face : public HostObject<Face, host::IFace> {
 public:
  // `place`: the face's place in its body's face list.
  Face(Body* body, int solid, int face, int place) : body_(body), solid_(solid), face_(face), place_(place) {}
  ComPtr<host::IBody> GetBody() override;
  ComPtr<host::IFace> GetNextFace() override;
  int GetTessTriangleCount() override;
  std::vector<float> GetTessTriangles() override;
  FaceMesh Mesh(double tolerance) const;
  // The same, from its body's solids made ready once for all the faces of one tessellation.
  FaceMesh Mesh(BodyOutside& body) const;
  Body* OwnerBody() const { return body_; }
  // Cuts the link to the body. A client may hold a counted reference to a face for longer than the
  // body lives, so code that reads OwnerBody has to expect null.
  void Detach() { body_ = nullptr; }
 private:
  // Not a counted reference: the body holds its faces through ComPtr, and a counted pointer back
  // would form a ring in which neither count could reach zero.
  Body* body_;
  int solid_, face_, place_;
};

// Use it in order: settings first, then Tessellate, then the readers. The setters just store a
// value and rework no points or facets, so a setting changed after Tessellate does not show in
// what the readers return.
class Tessellation : public HostObject<Tessellation, host::ITessellation> {
 public:
  Tessellation(std::vector<ComPtr<Face>> faces, double defaultTolerance);
  void SetNeedFaceFacetMap(bool on) override { faceMap_ = on; }
  void SetNeedVertexParams(bool on) override { params_ = on; }
  void SetNeedVertexNormal(bool on) override { normals_ = on; }
  void SetImprovedQuality(bool on) override { improved_ = on; }
  double CurveChordTolerance() override { return curveTol_; }
  void SetCurveChordTolerance(double v) override { curveTol_ = v; }
  double CurveChordAngle() override { return curveAngle_; }
  void SetCurveChordAngle(double v) override { curveAngle_ = v; }
  void SetSurfaceChordTolerance(double v) override { surfaceTol_ = v; }
  bool Tessellate() override;
  int GetVertexCount() override { return static_cast<int>(points_.size()); }
  int GetFacetCount() override { return static_cast<int>(facets_.size()); }
  std::array<double, 3> GetVertexPoint(int v) override;
  std::array<double, 3> GetVertexNormal(int v) override;
  std::vector<int> GetFaceFacets(host::IFace* face) override;
  std::vector<int> GetFacetFins(int facet) override;
  std::vector<int> GetFinVertices(int fin) override;
 private:
  // Counted references, so the faces outlive their body's own list if need be. They also keep the
  // plain IUnknown keys of faceFacets_ from dangling for the faces listed here.
  std::vector<ComPtr<Face>> faces_;
  bool faceMap_ = false, params_ = true, normals_ = false, improved_ = false;
  // The two tolerances have no initial value here, so a constructor has to set both; the angle
  // does have one and stays at 0.1 until SetCurveChordAngle is called.
  double curveTol_, curveAngle_ = 0.1, surfaceTol_;
  std::vector<Vec3> points_, vnormals_;
  std::vector<std::array<int, 3>> facets_;
  // The facets of each face, by the face's identity (its IUnknown).
  std::map<com::IUnknown*, std::vector<int>> faceFacets_;
};

// Owns its solids and the faces over them, and carries two separate visibility flags. Listed reads
// one flag and Visible combines both on request, so neither setter overwrites what the other one
// stored.
class Body : public HostObject<Body, host::IBody> {
 public:
  Body(Text name, std::vector<Solid> solids);
  ~Body() override;
  Text Name() override { return name_; }
  ComPtr<host::IFace> GetFirstFace() override;
  int GetFaceCount() override { return static_cast<int>(faces_.size()); }
  std::vector<ComPtr<host::IFace>> GetFaces() override;
  ComPtr<host::ITessellation> GetTessellation(const std::vector<host::IFace*>& faces) override;
  // The display switch: a body switched off is not drawn but stays in the visible-bodies list.
  void HideBody(bool hide) override { displayOff_ = hide; }
  // Drawn in the views: listed as visible and its display not switched off.
  bool Visible() override { return visible_ && !displayOff_; }
  // In the part's visible-bodies list (not hidden in the tree), whatever the display switch says.
  bool Listed() const { return visible_; }

  // This and FaceList return references into the body, not copies. Hold a counted reference to the
  // body while walking them, or they dangle once it is released.
  const std::vector<Solid>& Solids() const { return solids_; }
  const std::vector<ComPtr<Face>>& FaceList() const { return faces_; }
  // Touches the list flag alone. After HideBody(true), SetVisible(false) and SetVisible(true),
  // Listed() is true again but Visible() is still false, because the display switch was never
  // turned back.
  void SetVisible(bool v) { visible_ = v; }
  void Bounds(Vec3& lo, Vec3& hi) const;
  double DefaultTolerance() const;
 private:
  Text name_;
  std::vector<Solid> solids_;
  std::vector<ComPtr<Face>> faces_;
  bool visible_ = true;
  bool displayOff_ = false;
};

// ---- features ----
class MacroData : public HostObject<MacroData, host::IMacroFeatureData> {
 public:
  bool GetIntegerByName(const Text& name, int* value) override;
  Text GetProgId() override { return progId; }
  void SetProgId(const Text& p) override { progId = p; }
  Text GetDescription() override { return description; }
  void SetDescription(const Text& t) override { description = t; }
  bool AccessSelections(host::IModelDoc* doc, host::IComponent*) override;
  // Access is a flag and not a count: one release ends it however often AccessSelections was
  // called, and a second release changes nothing.
  void ReleaseSelectionAccess() override { accessed = false; }

  Text progId, description;
  // Parameter values are held as text whatever their type, so a numeric parameter has to be
  // converted when it is read.
  std::vector<Text> paramNames, paramValues, icons;
  std::vector<int> paramTypes, dimTypes;
  std::vector<double> dimValues;
  bool accessed = false;
};

class RefPlane : public HostObject<RefPlane, host::IRefPlane> {
 public:
  // Inside the parentheses `normal` and `xAxis` name the parameters, not the members. Both are
  // brought to unit length, (0, 0, 2) becoming (0, 0, 1), and distances and angles taken by dot
  // product rely on that. The constructor does not make xAxis perpendicular to the normal, and a
  // later write to these public members bypasses the scaling.
  RefPlane(Vec3 origin, Vec3 normal, Vec3 xAxis, double size) : origin(origin), normal(Normalize(normal)), xAxis(Normalize(xAxis)), size(size) {}
  std::vector<ComPtr<host::IMathPoint>> CornerPoints() override;
  ComPtr<host::IMathPoint> Origin() override;
  ComPtr<host::IMathVector> Normal() override;
  Vec3 origin, normal, xAxis;
  double size;
  // How the add-in made it: "offset" (from another plane), "fixed" (through three points) or
  // "points" (on three selected sketch points); empty for planes made otherwise.
  std::string madeBy;
};

class CoordSysData : public HostObject<CoordSysData, host::ICoordinateSystemFeatureData> {
 public:
  explicit CoordSysData(Placement p) : placement(p) {}
  ComPtr<host::IMathTransform> Transform() override { return ComPtr<host::IMathTransform>(MathTransform::Create(placement)); }
  Placement placement;
};

class SketchPoint : public HostObject<SketchPoint, host::ISketchPoint> {
 public:
  explicit SketchPoint(Vec3 p) : p(p) {}
  double X() override { return p[0]; }
  double Y() override { return p[1]; }
  double Z() override { return p[2]; }
  void SetX(double v) override { p[0] = v; }
  void SetY(double v) override { p[1] = v; }
  void SetZ(double v) override { p[2] = v; }
  // Changed in place by the setters. Segments and the sketch hold points through ComPtr, so where
  // two of them hold the same object, moving it once moves it for both.
  Vec3 p;
};

class SketchSegment : public HostObject<SketchSegment, host::ISketchSegment> {
 public:
  int GetType() override { return type; }
  // Answers interface ids beyond the ISketchSegment the class lists as its base, and tells by its
  // result whether it did.
  bool QueryExtra(const com::IID& iid, void** out);
  int type = host::kSegmentLine;
  // line: start, end; arc and circle: centre, start, end (a circle's start and end coincide on
  // it); spline: its points.
  std::vector<ComPtr<SketchPoint>> points;
  double radius = 0;
  // A circle has no segment type of its own: it is a kSegmentArc with this flag set. Code that
  // branches on `type` has to look here before it treats the segment as an open arc.
  bool circle = false;
};

class Sketch : public HostObject<Sketch, host::ISketch> {
 public:
  bool Is3D() override { return is3D; }
  ComPtr<host::IMathTransform> ModelToSketchTransform() override;
  std::vector<ComPtr<host::ISketchPoint>> GetSketchPoints() override;
  std::vector<ComPtr<host::ISketchSegment>> GetSketchSegments() override;
  bool is3D = true;
  // Goes from sketch to model, the reverse of the direction ModelToSketchTransform asks for.
  // Rotation is stored by rows while the axes are its columns: a plane with x (0,1,0), y (0,0,1)
  // and normal (1,0,0) is stored as 0,0,1, 1,0,0, 0,1,0.
  Placement sketchToModel;  // for 2D sketches: the sketch plane (rotation columns x, y, normal)
  // May also hold points that belong to segments. Whether a point stands alone is decided by
  // comparing objects, not coordinates, so a segment must share the point object itself and not a
  // copy of it.
  std::vector<ComPtr<SketchPoint>> points;
  std::vector<ComPtr<SketchSegment>> segments;
};

class Feature : public HostObject<Feature, host::IFeature> {
 public:
  Text Name() override { return name; }
  Text GetTypeName() override { return typeName; }
  ComPtr<com::IDispatch> GetSpecificFeature() override { return specific; }
  // Hands out the feature's live data, not a copy, so what a client sets through it is in the
  // feature at once. The answer is null for a feature without macro data.
  ComPtr<host::IMacroFeatureData> GetDefinition() override { return ComPtr<host::IMacroFeatureData>(macro.Get()); }
  bool IsSuppressed() override;
  std::vector<bool> IsSuppressedIn(int option, const std::vector<Text>& configurations) override;
  std::vector<bool> SetSuppressionIn(int state, int option, const std::vector<Text>& configurations) override;
  int GetFaceCount() override;
  std::vector<ComPtr<host::IFace>> GetFaces() override;

  // A plain pointer back to the document, which owns the feature through its feature list. It is
  // null until set, and counting it would keep both alive for good.
  Document* doc = nullptr;
  Text name, typeName;
  ComPtr<com::IDispatch> specific;
  ComPtr<MacroData> macro;
  ComPtr<Body> body;                 // features that make a body
  // A name in the set means suppressed in that configuration; an empty set means suppressed in
  // none. Being keyed by name, an entry no longer matches if its configuration is given another
  // name.
  std::set<Text> suppressedIn;       // configuration names
};

// ---- components ----
class Component : public HostObject<Component, host::IComponent> {
 public:
  Text Name() override { return name; }
  ComPtr<host::IMathTransform> Transform(bool) override { return ComPtr<host::IMathTransform>(MathTransform::Create(placement)); }
  // The whole `||` expression is the condition of `?:`. A component that is suppressed but not
  // hidden answers 1 when considerSuppressed is true and 0 when it is false; a hidden one answers
  // 1 either way.
  int IsHidden(bool considerSuppressed) override { return hidden || (considerSuppressed && suppressed) ? 1 : 0; }
  ComPtr<host::IModelDoc> GetModelDoc() override;
  Text name;
  Placement placement;
  bool hidden = false, suppressed = false;
  // Counted, so the component keeps the document object alive for as long as it refers to it.
  ComPtr<Document> model;  // null while not loaded
  std::filesystem::path modelPath;
};

// ---- views ----
class Mouse : public HostObject<Mouse, host::IMouse> {
 public:
  // The event set has to be declared before a client connects: without it FindConnectionPoint
  // answers CONNECT_E_NOCONNECTION and Fire reaches nobody.
  Mouse() { AddEvents(host::kMouseEvents); }
};

struct Camera {
  Vec3 target{0, 0, 0};
  // Not of unit length: the default measures about 1.73. Normalise it before multiplying by
  // `distance`, or the eye ends up too far away.
  Vec3 direction{-1, -1, -1};  // from the eye towards the target
  Vec3 up{0, 0, 1};
  double distance = 10;
  double fovDegrees = 30;
  // Column-major matrices.
  std::array<float, 16> ModelView() const;
  std::array<float, 16> Projection(double aspect) const;
};

class View : public HostObject<View, host::IModelView> {
 public:
  View(Document* doc, int width, int height);
  ~View() override;
  std::intptr_t GetViewHWND() override { return reinterpret_cast<std::intptr_t>(hwnd_); }
  // Returns the same mouse object on each call, so the sinks a client connects are on the object
  // MouseObject gives the host to fire events from.
  ComPtr<host::IMouse> GetMouse() override { return ComPtr<host::IMouse>(mouse_.Get()); }
  ComPtr<host::IModelView> GetNext() override;
  // Counts the request and draws nothing. A client can therefore ask for a redraw from inside a
  // render event without starting a second frame within the first.
  void GraphicsRedraw(int) override { ++redrawRequests; }

  // Draws one frame: the host's picture, then the render event. False when no context exists.
  bool RunFrame();
  // Releases graphics (raises the destroy event first).
  void Close();
  std::vector<std::uint8_t> ReadPixels(int* width, int* height);  // RGBA, top row first
  bool WritePng(const std::filesystem::path& path);
  bool Resize(int width, int height);
  void ZoomToBox(const Vec3& lo, const Vec3& hi);

  win32::HWND Window() const { return hwnd_; }
  win32::HDC Dc() const { return dc_; }
  wgl::HGLRC Context() const { return context_; }
  Mouse* MouseObject() const { return mouse_.Get(); }
  Camera camera;
  int redrawRequests = 0;
  std::array<float, 3> background{0.82f, 0.85f, 0.9f};
  // Section planes of the view (point and normal), up to three.
  std::vector<std::pair<Vec3, Vec3>> sectionPlanes;
  // Plain pointer back to the document, which holds its views through ComPtr.
  Document* document = nullptr;
  bool activated = false;
  bool closed = false;
 private:
  void DrawBodies();
  // Window, device context and OpenGL context depend on each other in this order: the device
  // context belongs to the window and the OpenGL context is made on the device context. Releasing
  // them has to run the other way round.
  win32::HWND hwnd_ = nullptr;
  win32::HDC dc_ = nullptr;
  wgl::HGLRC context_ = nullptr;
  ComPtr<Mouse> mouse_;
  // No initial value here, so the constructor has to set both before anything reads the size.
  int width_, height_;
};

class SectionData : public HostObject<SectionData, host::ISectionViewData, host::IRefPlane> {
 public:
  // Keeps its own list of planes, so section data a client already holds does not follow later
  // changes to the view's planes.
  explicit SectionData(std::vector<std::pair<Vec3, Vec3>> planes) : planes_(std::move(planes)) {}
  ComPtr<host::IMathPoint> PlanePoint(int index) override;
  ComPtr<host::IMathVector> PlaneNormal(int index) override;
  std::vector<ComPtr<host::IMathPoint>> CornerPoints() override { return {}; }
  // Seen as an IRefPlane, the object stands for the section plane at index 1: Origin and Normal
  // forward to that index, while CornerPoints gives an empty list.
  ComPtr<host::IMathPoint> Origin() override { return PlanePoint(1); }
  ComPtr<host::IMathVector> Normal() override { return PlaneNormal(1); }
 private:
  std::vector<std::pair<Vec3, Vec3>> planes_;
};

// ---- documents ----
struct Selected {
  // Counted, so a selected object stays alive while it is in the selection, even if its owner has
  // dropped it. `component` stays null when Select is called without one.
  ComPtr<com::IDispatch> object;
  int type = 0;
  int mark = 0;
  ComPtr<Component> component;
};

// One object plays the model document and its managers. They share one reference count and one set
// of fields, so a selection made through one interface is seen at once through the others, and
// every interface leads to the same COM identity.
class Document
    : public HostObject<Document, host::IModelDoc, host::IModelDocExtension, host::IFeatureManager,
                        host::ISelectionMgr, host::ISketchManager, host::IModelViewManager> {
 public:
  Document(Application* app, int type, Text title);
  ~Document() override;
  bool QueryExtra(const com::IID& iid, void** out);

  // IModelDoc
  int GetType() override { return type_; }
  Text GetTitle() override { return title_; }
  Text GetPathName() override;
  ComPtr<host::IModelDoc> GetNext() override;
  ComPtr<host::IModelView> ActiveView() override;
  ComPtr<host::IModelView> GetFirstModelView() override;
  // This and the next four return the document itself under another interface. A client that keeps
  // just one manager therefore keeps the whole document alive.
  ComPtr<host::ISelectionMgr> SelectionManager() override { return ComPtr<host::ISelectionMgr>(this); }
  ComPtr<host::IFeatureManager> FeatureManager() override { return ComPtr<host::IFeatureManager>(this); }
  ComPtr<host::IModelViewManager> ModelViewManager() override { return ComPtr<host::IModelViewManager>(this); }
  ComPtr<host::IModelDocExtension> Extension() override { return ComPtr<host::IModelDocExtension>(this); }
  ComPtr<host::ISketchManager> SketchManager() override { return ComPtr<host::ISketchManager>(this); }
  int GetConfigurationCount() override { return static_cast<int>(configurations.size()); }
  std::vector<Text> GetConfigurationNames() override { return configurations; }
  Text GetActiveConfigurationName() override { return activeConfiguration; }
  int GetFeatureCount() override { return static_cast<int>(features.size()); }
  int GetLengthUnit() override { return lengthUnit; }
  ComPtr<com::IStream> OpenAddinStream(const Text& name) override;
  void ReleaseAddinStream(const Text& name) override;
  void ClearSelection(bool all) override { selection.clear(); }
  void ViewRefresh() override { ++viewRefreshes; }
  void ForceRebuild() override;
  // Changes may nest, so this is a depth and not a flag: Begin, Begin, End leaves 1. Each
  // BeginChange needs its EndChange, or the depth never comes back to 0.
  void BeginChange() override { ++changeDepth; }
  void EndChange() override { --changeDepth; }
  ComPtr<host::IFeature> CreatePlaneFixed(const std::array<double, 3>& p1, const std::array<double, 3>& p2,
                                          const std::array<double, 3>& p3, bool flag) override;
  bool InsertAxis(bool flag) override;
  void EditSelectedSketch() override;

  // IModelDocExtension
  bool SelectByID(const Text& name, const Text& type, double x, double y, double z, bool append, int mark,
                  com::IDispatch* callout, int options) override;
  bool ViewZoomToBox(host::IMathPoint* lower, host::IMathPoint* upper) override;
  bool GetBox(ComPtr<host::IMathPoint>* lower, ComPtr<host::IMathPoint>* upper) override;
  HRESULT ShowNotification(host::IUserNotification* n, com::IDispatch* handler, int* value) override;
  bool ReorderFeature(const Text& name, const Text& otherName, int location) override;
  void SetDisplaySwitch(bool on) override { displaySwitch = on; }

  // IFeatureManager
  std::vector<ComPtr<host::IFeature>> GetFeatures(bool topLevelOnly) override;
  HRESULT InsertMacroFeature(const host::MacroFeatureSpec& request, host::IFeature** feature) override;
  ComPtr<host::IFeature> InsertRefPlane(int c1, double v1, int c2, double v2, int c3, double v3) override;
  ComPtr<host::IFeature> CreateCoordinateSystemUsingNumericalValues(bool useLocation, double x, double y, double z,
                                                                   bool useRotation, double a, double b,
                                                                   double c) override;
  void HideBodies() override;
  void ShowBodies() override;
  void UpdateFeatureTree() override { ++treeUpdates; }

  // ISelectionMgr
  int GetSelectedObjectCount(int mark) override;
  int GetSelectedObjectType(int index, int mark) override;
  ComPtr<com::IDispatch> GetSelectedObject(int index, int mark) override;
  ComPtr<host::IComponent> GetSelectedObjectsComponent(int index, int mark) override;

  // ISketchManager
  ComPtr<host::ISketch> ActiveSketch() override { return ComPtr<host::ISketch>(editingSketch.Get()); }
  HRESULT Insert3DSketch(bool) override;
  ComPtr<host::ISketchPoint> CreatePoint(double x, double y, double z) override;
  ComPtr<host::ISketchSegment> CreateLine(double x1, double y1, double z1, double x2, double y2, double z2) override;
  ComPtr<host::ISketchSegment> CreateSpline(int count, const double* points, bool) override;
  void SetAddToDB(bool on) override { addToDB = on; }
  void SetDisplayWhenAdded(bool on) override { displayWhenAdded = on; }

  // IModelViewManager
  ComPtr<host::ISectionViewData> GetSectionViewData(const Text& name) override;

  // IPartDoc / IAssemblyDoc (answered through QueryExtra)
  com::Variant GetBodies(int bodyType, bool visibleOnly);
  std::vector<ComPtr<host::IComponent>> GetComponents(bool topLevelOnly);
  ComPtr<host::IComponent> GetComponentByName(const Text& name);

  // ---- host side ----
  Application* app;
  int type_;
  Text title_;
  std::filesystem::path path;
  int lengthUnit = host::kUnitMillimetre;
  std::vector<Text> configurations{u"Default"};
  // Names an entry of `configurations`; both start with the one name "Default". Whoever changes
  // the list has to keep this name in it.
  Text activeConfiguration = u"Default";
  // The order matters: deletedFeatures records positions in this list, and undoing a deletion puts
  // the feature back by position.
  std::vector<ComPtr<Feature>> features;
  // The features deleted, each with the place it stood at, for the undo (last deleted last).
  std::vector<std::pair<std::size_t, ComPtr<Feature>>> deletedFeatures;
  std::vector<ComPtr<Component>> components;  // every component, nested ones named by path
  // The bytes are held by shared_ptr, so a stream that keeps a copy of the pointer works on the
  // same buffer and stays valid even if the entry leaves the map.
  std::map<Text, std::shared_ptr<std::vector<std::uint8_t>>> streams;
  std::vector<Selected> selection;
  std::vector<ComPtr<View>> views;
  ComPtr<Sketch> editingSketch;
  bool displaySwitch = false, addToDB = false, displayWhenAdded = true;
  bool refuseMacroFeatures = false;  // tests: every macro-feature insertion fails
  bool refuseSketchPoints = false;   // tests: every sketch point creation fails
  bool refuseRefPlanes = false;      // tests: every reference-plane insertion answers no plane
  int viewRefreshes = 0, treeUpdates = 0, changeDepth = 0, streamReleases = 0;

  ComPtr<Feature> AddFeature(Text name, Text typeName);
  // Gives a name and reserves nothing, being const. Add the feature before asking again, or the
  // same base can give the same name twice.
  Text UniqueFeatureName(const Text& base) const;
  // Null when no feature has the name.
  ComPtr<Feature> FindFeature(const Text& name) const;
  ComPtr<Body> AddBody(Text name, std::vector<Solid> solids);
  std::vector<ComPtr<Body>> Bodies() const;
  void AddDefaultPlanes();
  void Bounds(Vec3& lo, Vec3& hi, bool& any) const;
  // The place kept for the undo is the one at the moment of deletion. From A, B, C, deleting B and
  // then C records place 1 twice. Undoing last first gives A, C and then A, B, C; the other order
  // would end as A, C, B.
  bool DeleteFeature(const Text& name);
  // Puts the feature deleted last back where it stood; null when no deletion is left to undo or
  // a feature holds its name now.
  ComPtr<Feature> UndoDeleteFeature();
  bool RenameFeature(const Text& oldName, const Text& newName);
  void Select(com::IDispatch* object, int type, bool append, int mark = 0, Component* component = nullptr);
  // The dispid has a meaning only within the event set EventSet returns, and parts and assemblies
  // number their events separately, so the caller picks the id by document type.
  void RaiseDocEvent(int dispid, const std::vector<com::Variant>& args = {});
  const com::IID& EventSet() const;
  void DetachFromApp() { app = nullptr; }
};

// ---- commands ----
struct CommandItem {
  // The callback and the enable method are kept as names, not as pointers, so they have to be
  // looked up on the add-in when the command is run or its state is asked for.
  Text name, hint, tooltip, callback, enableMethod;
  int imageIndex = 0, userId = 0, options = 0, commandId = 0;
};
class CommandGroup : public HostObject<CommandGroup, host::ICommandGroup> {
 public:
  void SetIconList(const com::Variant& files) override;
  void SetMainIconList(const com::Variant& files) override;
  int AddCommandItem(const Text& name, int position, const Text& hint, const Text& tooltip, int imageIndex,
                     const Text& callback, const Text& enableMethod, int userId, int options) override;
  void SetHasToolbar(bool on) override { toolbar = on; }
  void SetHasMenu(bool on) override { menu = on; }
  bool Activate() override;
  int GetCommandID(int index) override;
  int userId = 0;
  Text title, tooltip, hint;
  std::vector<Text> iconList, mainIconList;
  std::vector<CommandItem> items;
  bool toolbar = false, menu = false, active = false, refuseActivation = false;
  // Points to a counter kept outside the group, so that groups sharing it draw ids from one
  // sequence and do not collide. It is null until set, and it has to be set before an id is drawn.
  int* nextCommandId = nullptr;
};
class CommandTabBox : public HostObject<CommandTabBox, host::ICommandTabBox> {
 public:
  bool AddCommands(int count, const std::int32_t* ids, const std::int32_t* styles) override;
  std::vector<std::pair<int, int>> commands;  // id, text style
};
class CommandTab : public HostObject<CommandTab, host::ICommandTab> {
 public:
  Text Title() override { return title; }
  ComPtr<host::ICommandTabBox> AddCommandTabBox() override;
  ComPtr<host::ICommandTabBox> AddSeparator(host::ICommandTabBox* box, int commandId) override;
  int docType = 0;
  Text title;
  std::vector<ComPtr<CommandTabBox>> boxes;
};
class CommandManager : public HostObject<CommandManager, host::ICommandManager> {
 public:
  ComPtr<host::ICommandGroup> CreateCommandGroup(int userId, const Text& title, const Text& tooltip, const Text& hint,
                                                 int position, bool ignorePrevious, int* error) override;
  HRESULT RemoveCommandGroup(int userId, bool* removed) override;
  ComPtr<host::ICommandTab> GetCommandTab(int docType, const Text& title) override;
  ComPtr<host::ICommandTab> AddCommandTab(int docType, const Text& title) override;
  bool RemoveCommandTab(host::ICommandTab* tab) override;
  std::vector<ComPtr<CommandGroup>> groups;
  std::vector<ComPtr<CommandTab>> tabs;
  int nextCommandId = 1000;
};

// ---- pages ----
class PageControl;
class PageGroup;
struct ControlRecord {
  ComPtr<PageControl> control;
};
// One class stands for each kind of page control. The interfaces of the kinds are its bases and
// `type` records which one it is; fields that belong to other kinds, such as `items` on a check
// box, keep their initial values.
class PageControl
    : public HostObject<PageControl, host::IPMPControl, host::IPMPCheckbox, host::IPMPButton, host::IPMPCombobox,
                        host::IPMPNumberbox, host::IPMPLabel> {
 public:
  // Adds no interface, because the class decides what it answers in its own QueryInterface.
  bool QueryExtra(const com::IID&, void**) { return false; }
  HRESULT QueryInterface(const com::IID& riid, void** out) override;
  int GetId() override { return id; }
  bool Enabled() override { return enabled; }
  void SetEnabled(bool on) override { enabled = on; }
  bool Visible() override { return visible; }
  void SetVisible(bool on) override { visible = on; }
  Text Caption() override { return caption; }
  void SetCaption(const Text& t) override { caption = t; }
  void SetStyle(int s) override { style = s; }
  bool Checked() override { return checked; }
  void SetChecked(bool on) override { checked = on; }
  int AddItems(const std::vector<Text>& list) override;
  // The selection is an index into `items`, so it goes back to -1, meaning nothing chosen,
  // together with the list. Left alone, it would point at an entry that is gone.
  void Clear() override { items.clear(); selection = -1; }
  int GetCurrentSelection() override { return selection; }
  void SetCurrentSelection(int index) override { selection = index; }
  std::vector<Text> Items() override { return items; }
  double Value() override { return value; }
  // Stores the value as given; the range is kept beside it and is not applied here.
  void SetValue(double v) override { value = v; }
  void SetRange(int unit, double minimum, double maximum, bool inclusive, double inc, double fast, double slow) override;
  int id = 0, type = 0, alignment = 0, options = 0, style = 0;
  Text caption, tooltip, group, tab;
  bool enabled = true, visible = true, checked = false;
  std::vector<Text> items;
  int selection = -1;
  double value = 0;
  int rangeUnit = 0;
  double rangeMin = 0, rangeMax = 0, steps[3] = {0, 0, 0};
  // hasRange tells a control that was given no range from one whose range really is 0 to 0, since
  // rangeMin and rangeMax start at 0.
  bool rangeInclusive = false, hasRange = false;
};
class Page;
class PageGroup : public HostObject<PageGroup, host::IPMPGroup> {
 public:
  ComPtr<host::IPMPControl> AddControl(int id, int type, const Text& caption, int alignment, int options,
                                       const Text& tooltip) override;
  void SetExpanded(bool on) override { expanded = on; }
  bool Expanded() override { return expanded; }
  void SetVisible(bool on) override { visible = on; }
  // Plain pointer to the page that owns the group. The group has no control list of its own:
  // controls are held in Page::controls, and each carries the texts of its group and tab.
  Page* page = nullptr;
  int id = 0, options = 0;
  Text caption, tab;
  bool expanded = true, visible = true;
};
class PageTab : public HostObject<PageTab, host::IPMPTab> {
 public:
  ComPtr<host::IPMPControl> AddControl(int id, int type, const Text& caption, int alignment, int options,
                                       const Text& tooltip) override;
  ComPtr<host::IPMPGroup> AddGroupBox(int id, const Text& caption, int options) override;
  Page* page = nullptr;
  int id = 0, options = 0;
  Text caption;
};
class Page : public HostObject<Page, host::IPropertyManagerPage> {
 public:
  ComPtr<host::IPMPGroup> AddGroupBox(int id, const Text& caption, int options) override;
  ComPtr<host::IPMPTab> AddTab(int id, const Text& caption, const Text& icon, int options) override;
  int Show(int display) override;
  Text title;
  int options = 0;
  ComPtr<host::IPropertyManagerPage2Handler9> handler;
  // The document active when the page was made (null: none); closing it closes the page.
  ComPtr<Document> document;
  std::vector<ComPtr<PageGroup>> groups;
  std::vector<ComPtr<PageTab>> tabs;
  std::vector<ComPtr<PageControl>> controls;  // in creation order
  bool shown = false, closed = false;
  // -1 means that no tab is active, which is also the state of a page without tabs.
  int activeTab = -1;
  ComPtr<PageControl> NewControl(int id, int type, const Text& caption, int alignment, int options,
                                 const Text& tooltip, const Text& group, const Text& tab);
};

// ---- notifications ----
class Notification : public HostObject<Notification, host::IUserNotification> {
 public:
  void SetTitle(const Text& t) override { title = t; }
  void SetMessage(const Text& m) override { message = m; }
  // Each value goes to the slot one below its number: the severity to 0, SetValue2 to 1, SetValue3
  // to 2 and SetValue5 to 4. Slot 3 stays 0 because the fourth setting is the boolean kept in
  // `flag`.
  HRESULT SetSeverity(int s) override { values[0] = s; return com::S_OK; }
  HRESULT SetValue2(int v) override { values[1] = v; return com::S_OK; }
  HRESULT SetValue3(int v) override { values[2] = v; return com::S_OK; }
  HRESULT SetFlag(bool on) override { flag = on; return com::S_OK; }
  HRESULT SetValue5(int v) override { values[4] = v; return com::S_OK; }
  Text name, title, message;
  int values[5] = {0, 0, 0, 0, 0};
  bool flag = true;
};
// Holds copies of the texts, so the record of what was shown does not change when the add-in
// reuses or releases its Notification.
struct ShownNotification {
  Text name, title, message;
  int severity = 0;
  bool flag = true;
};

// ---- the add-in library as loaded ----
struct LoadedAddin {
  // The two function pointers and the code behind `addin` live in this library. Release `addin`
  // and stop using the pointers before unloading it, or the next call jumps into memory that is no
  // longer mapped.
  void* library = nullptr;
  std::filesystem::path path;
  com::CLSID clsid;
  com::DllGetClassObjectFn getClassObject = nullptr;
  com::DllCanUnloadNowFn canUnloadNow = nullptr;
  ComPtr<host::ISwAddin> addin;
  int cookie = 0;
  // Separate from `library`, because an add-in can be loaded and still refuse the connection.
  bool connected = false;
};

}  // namespace hostsim
