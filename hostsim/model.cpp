/*
 * Implements the objects a script's add-in meets on the simulated host: placements, bodies and
 * their meshes, features and sketches, command groups and tabs, and property pages. A Body turns
 * its solids into Face objects, and a Tessellation gathers the meshes of chosen faces into shared
 * point and facet arrays that are then read by index, so Tessellate has to run before those reads.
 * Where a caller hands an interface pointer back, it is matched by COM identity. Command ids exist
 * only once a CommandGroup has been activated. Controls made through a page's groups and tabs all
 * end up in that Page's one list, tagged with the captions they came from.
 */
#include <algorithm>
#include <cmath>

#include "hostsim/application.h"

namespace hostsim {

// ---- math ----
Vec3 Placement::Apply(const Vec3& p) const {
  // Rotates by a row-major matrix, scales, then translates, so the translation is not scaled: with
  // no rotation, scale 2 and translation (1, 0, 0), the point (3, 0, 0) goes to (7, 0, 0).
  Vec3 r;
  for (int i = 0; i < 3; ++i)
    r[i] = (rotation[3 * i] * p[0] + rotation[3 * i + 1] * p[1] + rotation[3 * i + 2] * p[2]) * scale + translation[i];
  return r;
}

std::vector<double> Placement::Values() const {
  // The host lists the rotation column by column (values 1 to 9 fill a column-major matrix's
  // upper 3x3 in order), then the translation, the scale and three unused values.
  std::vector<double> v;
  // The rotation is stored row by row, so the column has to be the outer loop: rotation[1], row 0
  // of column 1, comes out fourth.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) v.push_back(rotation[3 * r + c]);
  for (double t : translation) v.push_back(t);
  v.push_back(scale);
  // Brings the list to 16 values: 9 + 3 + 1 + 3.
  v.insert(v.end(), {0, 0, 0});
  return v;
}

ComPtr<host::IMathPoint> MathUtility::CreatePoint(double x, double y, double z) {
  return ComPtr<host::IMathPoint>(MathPoint::Create(Vec3{x, y, z}));
}
ComPtr<host::IMathVector> MathUtility::CreateVector(double x, double y, double z) {
  return ComPtr<host::IMathVector>(MathVector::Create(Vec3{x, y, z}));
}

// ---- faces and bodies ----
ComPtr<host::IBody> Face::GetBody() { return ComPtr<host::IBody>(body_); }
// Steps through the body's list by the place the face was given when the body was built, after
// checking that the list holds this very face there. Null after the last face ends a walk begun at
// GetFirstFace.
ComPtr<host::IFace> Face::GetNextFace() {
  if (!body_) return nullptr;
  auto& list = body_->FaceList();
  const std::size_t next = static_cast<std::size_t>(place_) + 1;
  if (next < list.size() && list[place_].Get() == this) return ComPtr<host::IFace>(list[next].Get());
  return nullptr;
}
FaceMesh Face::Mesh(double tolerance) const {
  if (!body_) return {};
  return OutsideOfFace(body_->Solids(), solid_, face_, tolerance);
}
// Reuses the grid and half-spaces of a BodyOutside shared between faces. It must have been made
// from this face's own body, because solid_ is an index into that body's solids.
FaceMesh Face::Mesh(BodyOutside& body) const { return body_ ? body.Face(solid_, face_) : FaceMesh{}; }

namespace {
// The identity of a live object (its IUnknown), for comparing by COM identity without asking
// every candidate; the pointer is not held.
com::IUnknown* Identity(com::IUnknown* object) {
  if (!object) return nullptr;
  // COM requires a query for IUnknown to give the same pointer whichever interface of the object
  // is asked, so it can serve as a map key. The local ComPtr drops its reference on return.
  ComPtr<com::IUnknown> unknown;
  object->QueryInterface(com::IUnknown::iid, unknown.PutVoid());
  return unknown.Get();
}
}  // namespace
// Meshes the whole face on each call, at the same tolerance as GetTessTriangles, so the two agree.
int Face::GetTessTriangleCount() {
  return body_ ? static_cast<int>(Mesh(body_->DefaultTolerance()).triangles.size()) : 0;
}
// Writes nine floats per triangle, three corners of x, y, z, without sharing corners: 12 triangles
// give 108 floats.
std::vector<float> Face::GetTessTriangles() {
  std::vector<float> out;
  if (!body_) return out;
  FaceMesh m = Mesh(body_->DefaultTolerance());
  for (auto& t : m.triangles)
    for (int k : t)
      for (double c : m.points[k]) out.push_back(static_cast<float>(c));
  return out;
}

Tessellation::Tessellation(std::vector<ComPtr<Face>> faces, double defaultTolerance)
    : faces_(std::move(faces)), curveTol_(defaultTolerance), surfaceTol_(defaultTolerance) {}

// Rebuilds everything from the current tolerances. The old arrays are cleared first, so a repeated
// call replaces the result and does not append to it.
bool Tessellation::Tessellate() {
  points_.clear();
  vnormals_.clear();
  facets_.clear();
  faceFacets_.clear();
  // One chord tolerance drives the meshing, so the finer of the two settings governs both.
  double tol = std::min(curveTol_, surfaceTol_);
  // Every face of a tessellation is of one body.
  static const std::vector<Solid> kNoSolids;
  Body* body = faces_.empty() ? nullptr : faces_.front()->OwnerBody();
  // BodyOutside keeps a reference to its list, so the fallback for no body is a static that
  // outlives it. Sharing one object means the grid is built once for all the faces.
  BodyOutside solids(body ? body->Solids() : kNoSolids, tol);
  for (auto& f : faces_) {
    FaceMesh m = f->OwnerBody() == body ? f->Mesh(solids) : f->Mesh(tol);
    // Triangle indices start at 0 in each face's mesh, so they are shifted by the points already
    // stored: after a first face of 4 points, triangle 0, 1, 2 becomes 4, 5, 6.
    int base = static_cast<int>(points_.size());
    points_.insert(points_.end(), m.points.begin(), m.points.end());
    vnormals_.insert(vnormals_.end(), m.normals.begin(), m.normals.end());
    // The entry is made even when the face has no triangles left. A face chosen twice adds its
    // facets twice, under the same key.
    auto& list = faceFacets_[Identity(static_cast<host::IFace*>(f.Get()))];
    for (auto& t : m.triangles) {
      list.push_back(static_cast<int>(facets_.size()));
      facets_.push_back({base + t[0], base + t[1], base + t[2]});
    }
  }
  return true;
}
// An index out of range gives the origin and no error; GetVertexNormal likewise gives a zero
// vector.
std::array<double, 3> Tessellation::GetVertexPoint(int v) {
  return v >= 0 && v < static_cast<int>(points_.size()) ? points_[v] : Vec3{0, 0, 0};
}
std::array<double, 3> Tessellation::GetVertexNormal(int v) {
  return v >= 0 && v < static_cast<int>(vnormals_.size()) ? vnormals_[v] : Vec3{0, 0, 0};
}
// A face outside this tessellation, or any face before Tessellate has run, gives an empty list.
std::vector<int> Tessellation::GetFaceFacets(host::IFace* face) {
  const auto found = faceFacets_.find(Identity(face));
  return found == faceFacets_.end() ? std::vector<int>{} : found->second;
}
// Fin i of facet f is 3 f + i; its vertices run from corner i to corner i + 1.
std::vector<int> Tessellation::GetFacetFins(int facet) {
  if (facet < 0 || facet >= static_cast<int>(facets_.size())) return {};
  return {3 * facet, 3 * facet + 1, 3 * facet + 2};
}
// Undoes the numbering of GetFacetFins: fin 8 is facet 2, side 2, and runs from corner 2 back to
// corner 0.
std::vector<int> Tessellation::GetFinVertices(int fin) {
  int facet = fin / 3, i = fin % 3;
  // The sign has to be tested on fin itself: -1 / 3 truncates to 0 and would pass as facet 0.
  if (fin < 0 || facet >= static_cast<int>(facets_.size())) return {};
  return {facets_[facet][i], facets_[facet][(i + 1) % 3]};
}

// Makes the faces solid by solid. The last argument is the list size before the push, which is the
// index the face will have and which GetNextFace relies on: with a box first, the second solid's
// first face has place 6.
Body::Body(Text name, std::vector<Solid> solids) : name_(std::move(name)), solids_(std::move(solids)) {
  for (int s = 0; s < static_cast<int>(solids_.size()); ++s)
    for (int f = 0; f < FaceCount(solids_[s]); ++f)
      faces_.push_back(ComPtr<Face>(Face::Create(this, s, f, static_cast<int>(faces_.size()))));
}
// Callers may hold references to faces after the body is gone, so each face is told to let go of
// its body here.
Body::~Body() {
  for (auto& f : faces_) f->Detach();
}
ComPtr<host::IFace> Body::GetFirstFace() {
  return faces_.empty() ? nullptr : ComPtr<host::IFace>(faces_.front().Get());
}
std::vector<ComPtr<host::IFace>> Body::GetFaces() {
  std::vector<ComPtr<host::IFace>> r;
  for (auto& f : faces_) r.emplace_back(f.Get());
  return r;
}
// An empty request means the whole body. Faces of other bodies are passed over, and null comes
// back if no requested face belongs here. The constructor only stores faces and tolerances, so the
// caller still has to run Tessellate.
ComPtr<host::ITessellation> Body::GetTessellation(const std::vector<host::IFace*>& faces) {
  std::vector<ComPtr<Face>> chosen;
  if (faces.empty()) {
    chosen = faces_;
  } else {
    for (auto* want : faces)
      for (auto& f : faces_)
        if (com::SameObject(want, static_cast<host::IFace*>(f.Get()))) chosen.push_back(f);
    if (chosen.empty()) return nullptr;
  }
  return ComPtr<host::ITessellation>(Tessellation::Create(std::move(chosen), DefaultTolerance()));
}
void Body::Bounds(Vec3& lo, Vec3& hi) const {
  // Starts inverted so that the first solid replaces both corners; with no solids they stay
  // inverted.
  lo = {1e300, 1e300, 1e300};
  hi = {-1e300, -1e300, -1e300};
  for (auto& s : solids_) {
    Vec3 a, b;
    SolidBounds(s, a, b);
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], a[k]);
      hi[k] = std::max(hi[k], b[k]);
    }
  }
}
// Takes 0.2% of the bounding box diagonal, so the detail follows the size of the body: a 3 by 4 by
// 12 box has diagonal 13 and tolerance 0.026. A body without extent gets 0.001.
double Body::DefaultTolerance() const {
  Vec3 lo, hi;
  Bounds(lo, hi);
  double d = std::sqrt(Dot(Sub(hi, lo), Sub(hi, lo)));
  return d > 0 ? d * 0.002 : 0.001;
}

// ---- features ----
bool MacroData::GetIntegerByName(const Text& name, int* value) {
  // Names and values are paired by index, and the walk stops at the shorter list. The first
  // matching name decides; a later duplicate is not tried.
  for (std::size_t i = 0; i < paramNames.size() && i < paramValues.size(); ++i) {
    if (paramNames[i] != name) continue;
    std::string v = com::Utf16ToUtf8(paramValues[i]);
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    // strtol stops at the first character it can't use, so the whole text must have been consumed:
    // "12" is accepted, "12mm" is not. On failure *value is left untouched.
    if (v.empty() || *end) return false;
    if (value) *value = static_cast<int>(n);
    return true;
  }
  return false;
}
bool MacroData::AccessSelections(host::IModelDoc* doc, host::IComponent*) {
  accessed = doc != nullptr;
  return accessed;
}

// Completes the frame with normal x xAxis, which expects unit, perpendicular vectors. Corners
// start at -x, +y and run clockwise seen from the side the normal points to: size 2 gives (-1, 1),
// (1, 1), (1, -1), (-1, -1) in plane coordinates.
std::vector<ComPtr<host::IMathPoint>> RefPlane::CornerPoints() {
  Vec3 y = Cross(normal, xAxis);
  double h = size * 0.5;
  std::vector<ComPtr<host::IMathPoint>> r;
  const double c[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  for (auto& k : c) r.emplace_back(MathPoint::Create(Add(origin, Add(Mul(xAxis, k[0] * h), Mul(y, k[1] * h)))));
  return r;
}
ComPtr<host::IMathPoint> RefPlane::Origin() { return ComPtr<host::IMathPoint>(MathPoint::Create(origin)); }
ComPtr<host::IMathVector> RefPlane::Normal() { return ComPtr<host::IMathVector>(MathVector::Create(normal)); }

// Offers the line, arc or spline interface only when the segment is of that type. Each query makes
// a new small object whose ComPtr keeps the segment alive, and which reads the segment's data
// directly, so it sees later changes.
bool SketchSegment::QueryExtra(const com::IID& iid, void** out) {
  if (iid == host::ISketchLine::iid && type == host::kSegmentLine) {
    struct Line : HostObject<Line, host::ISketchLine> {
      ComPtr<SketchSegment> s;
      ComPtr<host::ISketchPoint> GetStartPoint() override { return ComPtr<host::ISketchPoint>(s->points[0].Get()); }
      ComPtr<host::ISketchPoint> GetEndPoint() override { return ComPtr<host::ISketchPoint>(s->points[1].Get()); }
    };
    auto* l = Line::Create();
    l->s = this;
    *out = static_cast<host::ISketchLine*>(l);
    // This is the caller's reference, to be released by the caller under COM rules.
    l->AddRef();
    return true;
  }
  if (iid == host::ISketchArc::iid && type == host::kSegmentArc) {
    // An arc's points are stored as center, start, end, whereas a line's are start, end.
    struct Arc : HostObject<Arc, host::ISketchArc> {
      ComPtr<SketchSegment> s;
      int IsCircle() override { return s->circle ? 1 : 0; }
      ComPtr<host::ISketchPoint> GetCenterPoint() override { return ComPtr<host::ISketchPoint>(s->points[0].Get()); }
      ComPtr<host::ISketchPoint> GetStartPoint() override { return ComPtr<host::ISketchPoint>(s->points[1].Get()); }
      ComPtr<host::ISketchPoint> GetEndPoint() override { return ComPtr<host::ISketchPoint>(s->points[2].Get()); }
      double GetRadius() override { return s->radius; }
      bool SetRadius(double r) override {
        // Written as a negated test so that NaN is refused along with zero and negative radii.
        if (!(r > 0)) return false;
        s->radius = r;
        return true;
      }
    };
    auto* a = Arc::Create();
    a->s = this;
    *out = static_cast<host::ISketchArc*>(a);
    a->AddRef();
    return true;
  }
  if (iid == host::ISketchSpline::iid && type == host::kSegmentSpline) {
    struct Spline : HostObject<Spline, host::ISketchSpline> {
      ComPtr<SketchSegment> s;
      int GetPointCount() override { return static_cast<int>(s->points.size()); }
      com::Variant GetPoints() override {
        std::vector<com::IDispatch*> d;
        for (auto& p : s->points) d.push_back(static_cast<host::ISketchPoint*>(p.Get()));
        return com::Variant::FromArray(com::MakeDispatchArray(d));
      }
    };
    auto* sp = Spline::Create();
    sp->s = this;
    *out = static_cast<host::ISketchSpline*>(sp);
    sp->AddRef();
    return true;
  }
  return false;
}

ComPtr<host::IMathTransform> Sketch::ModelToSketchTransform() {
  // The inverse of the sketch placement (rotation transposed).
  Placement inv;
  // Transposing inverts a rotation only if its axes are unit and perpendicular. The placement's
  // scale is not read here, so the result is the inverse for a scale of 1.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) inv.rotation[3 * r + c] = sketchToModel.rotation[3 * c + r];
  Vec3 t = sketchToModel.translation;
  // Undoing q = R p + t gives p = R'q - R't, so the translation must be turned as well as negated:
  // a quarter turn about z with t = (1, 0, 0) gives (0, 1, 0).
  for (int r = 0; r < 3; ++r)
    inv.translation[r] = -(inv.rotation[3 * r] * t[0] + inv.rotation[3 * r + 1] * t[1] + inv.rotation[3 * r + 2] * t[2]);
  return ComPtr<host::IMathTransform>(MathTransform::Create(inv));
}
std::vector<ComPtr<host::ISketchPoint>> Sketch::GetSketchPoints() {
  std::vector<ComPtr<host::ISketchPoint>> r;
  for (auto& p : points) r.emplace_back(p.Get());
  return r;
}
std::vector<ComPtr<host::ISketchSegment>> Sketch::GetSketchSegments() {
  std::vector<ComPtr<host::ISketchSegment>> r;
  for (auto& s : segments) r.emplace_back(s.Get());
  return r;
}

bool Feature::IsSuppressed() {
  return doc && suppressedIn.count(doc->activeConfiguration) != 0;
}
// Answers in the order of the names settled on: the given list, the document's configurations if
// that list is empty or all are asked for, or just the active one. A name the document doesn't
// have reads as not suppressed.
std::vector<bool> Feature::IsSuppressedIn(int option, const std::vector<Text>& configurations) {
  std::vector<Text> names = configurations;
  if (option == host::kInAllConfigurations || names.empty()) names = doc ? doc->configurations : std::vector<Text>{};
  if (option == host::kInThisConfiguration && doc) names = {doc->activeConfiguration};
  std::vector<bool> r;
  for (auto& n : names) r.push_back(suppressedIn.count(n) != 0);
  return r;
}
std::vector<bool> Feature::SetSuppressionIn(int state, int option, const std::vector<Text>& configurations) {
  std::vector<Text> names = configurations;
  if (option == host::kInAllConfigurations || (names.empty() && doc)) names = doc->configurations;
  if (option == host::kInThisConfiguration && doc) names = {doc->activeConfiguration};
  std::vector<bool> r;
  for (auto& n : names) {
    // Only configurations the document has are changed. An unknown name stores nothing but still
    // gets its false, so results line up with the names.
    bool known = doc && std::find(doc->configurations.begin(), doc->configurations.end(), n) != doc->configurations.end();
    if (known) {
      // State 0 suppresses; any other value lifts the suppression.
      if (state == 0) suppressedIn.insert(n);
      else suppressedIn.erase(n);
    }
    r.push_back(known);
  }
  return r;
}
int Feature::GetFaceCount() { return body ? body->GetFaceCount() : 0; }
std::vector<ComPtr<host::IFace>> Feature::GetFaces() { return body ? body->GetFaces() : std::vector<ComPtr<host::IFace>>{}; }

ComPtr<host::IModelDoc> Component::GetModelDoc() { return ComPtr<host::IModelDoc>(model.Get()); }

// Planes are numbered from 1, so index 1 reads planes_[0]; 0 or a number past the end gives null.
// Each stored pair is a point and a normal.
ComPtr<host::IMathPoint> SectionData::PlanePoint(int index) {
  if (index < 1 || index > static_cast<int>(planes_.size())) return nullptr;
  return ComPtr<host::IMathPoint>(MathPoint::Create(planes_[index - 1].first));
}
ComPtr<host::IMathVector> SectionData::PlaneNormal(int index) {
  if (index < 1 || index > static_cast<int>(planes_.size())) return nullptr;
  return ComPtr<host::IMathVector>(MathVector::Create(planes_[index - 1].second));
}

// ---- commands ----
namespace {
std::vector<Text> Texts(const com::Variant& v) {
  std::vector<Text> r;
  com::ReadStringArray(v, r);
  return r;
}
}  // namespace
void CommandGroup::SetIconList(const com::Variant& files) { iconList = Texts(files); }
void CommandGroup::SetMainIconList(const com::Variant& files) { mainIconList = Texts(files); }
// Returns the item's index, which GetCommandID takes. The trailing 0 is the command id and means
// none has been given yet.
int CommandGroup::AddCommandItem(const Text& name, int, const Text& hint, const Text& tooltip, int imageIndex,
                                 const Text& callback, const Text& enableMethod, int userId, int options) {
  CommandItem it{name, hint, tooltip, callback, enableMethod, imageIndex, userId, options, 0};
  items.push_back(it);
  return static_cast<int>(items.size()) - 1;
}
// Ids come from the counter the manager shares between its groups, so they differ across groups.
// Activating again keeps the ids already given and numbers only newer items. A refusal changes
// nothing.
bool CommandGroup::Activate() {
  if (refuseActivation) return false;
  for (auto& it : items)
    if (!it.commandId) it.commandId = nextCommandId ? (*nextCommandId)++ : 1;
  active = true;
  return true;
}
// Gives -1 until Activate has succeeded, as well as for a bad index.
int CommandGroup::GetCommandID(int index) {
  if (!active || index < 0 || index >= static_cast<int>(items.size())) return -1;
  return items[index].commandId;
}
bool CommandTabBox::AddCommands(int count, const std::int32_t* ids, const std::int32_t* styles) {
  // Checked before anything is added, so a refused call leaves the box as it was. Null arrays are
  // fine for a count of 0.
  if (count < 0 || (count > 0 && (!ids || !styles))) return false;
  for (int i = 0; i < count; ++i) commands.emplace_back(ids[i], styles[i]);
  return true;
}
ComPtr<host::ICommandTabBox> CommandTab::AddCommandTabBox() {
  boxes.push_back(CommandTabBox::Make());
  return ComPtr<host::ICommandTabBox>(boxes.back().Get());
}
// Splits the box at the command: 10, 20, 30 split at 20 leaves 10 and gives a new box with 20, 30
// right after it. If the command is missing or already first there is nothing to split, and the
// same box is returned.
ComPtr<host::ICommandTabBox> CommandTab::AddSeparator(host::ICommandTabBox* box, int commandId) {
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    if (!com::SameObject(box, static_cast<host::ICommandTabBox*>(boxes[b].Get()))) continue;
    auto& cmds = boxes[b]->commands;
    auto it = std::find_if(cmds.begin(), cmds.end(), [&](auto& c) { return c.first == commandId; });
    if (it == cmds.end() || it == cmds.begin()) return ComPtr<host::ICommandTabBox>(boxes[b].Get());
    auto next = CommandTabBox::Make();
    // The tail has to be copied before the erase below removes it.
    next->commands.assign(it, cmds.end());
    cmds.erase(it, cmds.end());
    boxes.insert(boxes.begin() + static_cast<long>(b) + 1, next);
    return ComPtr<host::ICommandTabBox>(next.Get());
  }
  return nullptr;
}
ComPtr<host::ICommandGroup> CommandManager::CreateCommandGroup(int userId, const Text& title, const Text& tooltip,
                                                               const Text& hint, int, bool, int* error) {
  // A group with the same user id is replaced, which keeps at most one group per id in the list.
  groups.erase(std::remove_if(groups.begin(), groups.end(), [&](auto& g) { return g->userId == userId; }), groups.end());
  auto g = CommandGroup::Make();
  g->userId = userId;
  g->title = title;
  g->tooltip = tooltip;
  g->hint = hint;
  // A plain pointer to the manager's own counter, so the manager has to be alive whenever the
  // group is activated.
  g->nextCommandId = &nextCommandId;
  groups.push_back(g);
  if (error) *error = 0;
  return ComPtr<host::ICommandGroup>(g.Get());
}
// Finding no such group is still S_OK; only *removed tells the difference.
HRESULT CommandManager::RemoveCommandGroup(int userId, bool* removed) {
  auto before = groups.size();
  groups.erase(std::remove_if(groups.begin(), groups.end(), [&](auto& g) { return g->userId == userId; }), groups.end());
  if (removed) *removed = groups.size() != before;
  return com::S_OK;
}
ComPtr<host::ICommandTab> CommandManager::GetCommandTab(int docType, const Text& title) {
  for (auto& t : tabs)
    if (t->docType == docType && t->title == title) return ComPtr<host::ICommandTab>(t.Get());
  return nullptr;
}
// Does not look for an existing tab. With a second one of the same type and title, GetCommandTab
// goes on finding the earlier.
ComPtr<host::ICommandTab> CommandManager::AddCommandTab(int docType, const Text& title) {
  auto t = CommandTab::Make();
  t->docType = docType;
  t->title = title;
  tabs.push_back(t);
  return ComPtr<host::ICommandTab>(t.Get());
}
bool CommandManager::RemoveCommandTab(host::ICommandTab* tab) {
  for (auto it = tabs.begin(); it != tabs.end(); ++it)
    if (com::SameObject(tab, static_cast<host::ICommandTab*>(it->Get()))) {
      // Erasing invalidates the iterator, so the method returns at once.
      tabs.erase(it);
      return true;
    }
  return false;
}

// ---- pages ----
HRESULT PageControl::QueryInterface(const com::IID& riid, void** out) {
  if (!out) return com::E_POINTER;
  *out = nullptr;
  // A control answers only for the typed interface that matches its type: a checkbox asked for
  // IPMPButton gives E_NOINTERFACE. Other interfaces go straight to the base class.
  bool typed = riid == host::IPMPCheckbox::iid || riid == host::IPMPButton::iid || riid == host::IPMPCombobox::iid ||
               riid == host::IPMPNumberbox::iid || riid == host::IPMPLabel::iid;
  if (typed) {
    int want = riid == host::IPMPCheckbox::iid   ? host::kControlCheckbox
               : riid == host::IPMPButton::iid   ? host::kControlButton
               : riid == host::IPMPCombobox::iid ? host::kControlCombobox
               : riid == host::IPMPNumberbox::iid ? host::kControlNumberbox
                                                  : host::kControlLabel;
    if (want != type) return com::E_NOINTERFACE;
  }
  return HostObject::QueryInterface(riid, out);
}
// Returns the new total, not the number added: 2 items added to 3 give 5.
int PageControl::AddItems(const std::vector<Text>& list) {
  items.insert(items.end(), list.begin(), list.end());
  return static_cast<int>(items.size());
}
void PageControl::SetRange(int unit, double minimum, double maximum, bool inclusive, double inc, double fast,
                           double slow) {
  rangeUnit = unit;
  rangeMin = minimum;
  rangeMax = maximum;
  rangeInclusive = inclusive;
  steps[0] = inc;
  steps[1] = fast;
  steps[2] = slow;
  hasRange = true;
}
// The one place controls are made, for the page's groups and tabs alike. A type outside the five
// listed gives null and adds nothing.
ComPtr<PageControl> Page::NewControl(int id, int type, const Text& caption, int alignment, int options,
                                     const Text& tooltip, const Text& group, const Text& tab) {
  if (type != host::kControlLabel && type != host::kControlCheckbox && type != host::kControlButton &&
      type != host::kControlCombobox && type != host::kControlNumberbox)
    return nullptr;
  auto c = PageControl::Make();
  c->id = id;
  c->type = type;
  c->caption = caption;
  c->alignment = alignment;
  c->options = options;
  c->tooltip = tooltip;
  c->group = group;
  c->tab = tab;
  controls.push_back(c);
  return c;
}
ComPtr<host::IPMPControl> PageGroup::AddControl(int id, int type, const Text& caption, int alignment, int options,
                                                const Text& tooltip) {
  if (!page) return nullptr;
  // The parameter hides the group's own caption, hence this->caption, which is recorded as the
  // control's group name.
  return ComPtr<host::IPMPControl>(page->NewControl(id, type, caption, alignment, options, tooltip, this->caption, tab).Get());
}
ComPtr<host::IPMPControl> PageTab::AddControl(int id, int type, const Text& caption, int alignment, int options,
                                              const Text& tooltip) {
  if (!page) return nullptr;
  // A control placed directly on a tab has an empty group name.
  return ComPtr<host::IPMPControl>(page->NewControl(id, type, caption, alignment, options, tooltip, u"", this->caption).Get());
}
ComPtr<host::IPMPGroup> PageTab::AddGroupBox(int id, const Text& caption, int options) {
  if (!page) return nullptr;
  auto g = PageGroup::Make();
  g->page = page;
  g->id = id;
  g->caption = caption;
  g->options = options;
  g->tab = this->caption;
  // The group is kept in the page's list, not the tab's; its tab caption records where it belongs.
  page->groups.push_back(g);
  return ComPtr<host::IPMPGroup>(g.Get());
}
ComPtr<host::IPMPGroup> Page::AddGroupBox(int id, const Text& caption, int options) {
  auto g = PageGroup::Make();
  g->page = this;
  g->id = id;
  g->caption = caption;
  g->options = options;
  groups.push_back(g);
  return ComPtr<host::IPMPGroup>(g.Get());
}
ComPtr<host::IPMPTab> Page::AddTab(int id, const Text& caption, const Text&, int options) {
  auto t = PageTab::Make();
  t->page = this;
  t->id = id;
  t->caption = caption;
  t->options = options;
  tabs.push_back(t);
  // A negative activeTab means none yet, so the first tab added becomes the active one.
  if (activeTab < 0) activeTab = id;
  return ComPtr<host::IPMPTab>(t.Get());
}
// Returns 0 on success and 1 if the page was closed or has no handler.
int Page::Show(int) {
  if (closed || !handler) return 1;
  // Set before the handler is called, so a handler that looks at the page finds it shown.
  shown = true;
  // Once the page is active the host tells the handler so.
  ComPtr<host::IPropertyManagerPage2Handler9> h = handler;
  // Called through a local reference, which keeps the handler alive even if the page lets go of it
  // during the call.
  h->InstallClickCallback();
  return 0;
}

}  // namespace hostsim
