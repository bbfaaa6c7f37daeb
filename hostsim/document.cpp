/*
 * Implements an in-memory document of a simulated CAD host, answering the host's document
 * interfaces from plain lists of features, components, views and selected objects. New features go
 * through AddFeature, which settles the name and the back pointer; bodies, planes, sketches and
 * macro data then hang off the feature. Selection calls fill a shared list that InsertRefPlane and
 * InsertAxis read, so a caller selects first and inserts afterwards. Likewise Insert3DSketch has
 * to open a sketch before CreatePoint, CreateLine or CreateSpline can add to it. Deleting and
 * renaming features raise events in parts and assemblies, and the application's log is written
 * when there is an application.
 */
#include <algorithm>
#include <cmath>

#include "hostsim/application.h"

namespace hostsim {

Document::Document(Application* a, int type, Text title) : app(a), type_(type), title_(std::move(title)) {
  // Has to run after type_ is set, because EventSet picks the interface from it.
  AddEvents(EventSet());
}
Document::~Document() = default;

// The constructor registers this set and RaiseDocEvent fires on it, so both must get the same
// answer. A type that is neither part nor assembly falls through to the drawing events.
const com::IID& Document::EventSet() const {
  return type_ == host::kDocPart ? host::kPartEvents : type_ == host::kDocAssembly ? host::kAssemblyEvents
                                                                                  : host::kDrawingEvents;
}

// Hands out the part or assembly interface through a small adapter that forwards to this document.
// A new adapter is made for each query, so two queries give different pointers. On a type mismatch
// the result is false and out is left untouched.
bool Document::QueryExtra(const com::IID& iid, void** out) {
  struct Part : HostObject<Part, host::IPartDoc> {
    // A counted reference, so the document stays alive for as long as a caller holds the adapter.
    ComPtr<Document> d;
    com::Variant GetBodies(int t, bool v) override { return d->GetBodies(t, v); }
  };
  struct Assembly : HostObject<Assembly, host::IAssemblyDoc> {
    ComPtr<Document> d;
    std::vector<ComPtr<host::IComponent>> GetComponents(bool top) override { return d->GetComponents(top); }
    ComPtr<host::IComponent> GetComponentByName(const Text& n) override { return d->GetComponentByName(n); }
  };
  if (iid == host::IPartDoc::iid && type_ == host::kDocPart) {
    auto* p = Part::Create();
    p->d = this;
    // This reference belongs to the caller that receives out.
    p->AddRef();
    *out = static_cast<host::IPartDoc*>(p);
    return true;
  }
  if (iid == host::IAssemblyDoc::iid && type_ == host::kDocAssembly) {
    auto* p = Assembly::Create();
    p->d = this;
    p->AddRef();
    *out = static_cast<host::IAssemblyDoc*>(p);
    return true;
  }
  return false;
}

// The log entry is written before the event fires, so it precedes anything the handlers log.
// Without an application the event still fires.
void Document::RaiseDocEvent(int dispid, const std::vector<com::Variant>& args) {
  if (app) app->Log("doc " + com::Utf16ToUtf8(title_) + " " + std::to_string(dispid));
  Fire(EventSet(), dispid, args);
}

Text Document::GetPathName() { return com::Utf8ToUtf16(path.string()); }

ComPtr<host::IModelDoc> Document::GetNext() {
  if (!app) return nullptr;
  auto& docs = app->Documents();
  // Written as i + 1 < size so that an empty list does not wrap the unsigned count. The last
  // document, or one that is not in the list, has no next one and gives null.
  for (std::size_t i = 0; i + 1 < docs.size(); ++i)
    if (docs[i].Get() == this) return ComPtr<host::IModelDoc>(docs[i + 1].Get());
  return nullptr;
}
// Closed views stay in the list and are passed over here, so the answer is the first open view in
// list order, or null.
ComPtr<host::IModelView> Document::ActiveView() {
  for (auto& v : views)
    if (!v->closed) return ComPtr<host::IModelView>(v.Get());
  return nullptr;
}
ComPtr<host::IModelView> Document::GetFirstModelView() { return ActiveView(); }

ComPtr<com::IStream> Document::OpenAddinStream(const Text& name) {
  if (name.empty()) return nullptr;
  // The buffer is created on the first open and stays in the map, so opening the same name again
  // passes the same buffer to a new stream.
  auto& buf = streams[name];
  if (!buf) buf = std::make_shared<std::vector<std::uint8_t>>();
  return com::CreateMemoryStream(buf);
}
// Counts the call and nothing more; the buffer stays in streams for a later open.
void Document::ReleaseAddinStream(const Text&) { ++streamReleases; }

// Tries the base name itself, then numbered forms: with "Hole" and "Hole<1>" present, "Hole" gives
// "Hole<2>". Suppressed features still occupy their names, while deleted ones do not, which is why
// UndoDeleteFeature has to check for a clash.
Text Document::UniqueFeatureName(const Text& base) const {
  Text b = base.empty() ? Text(u"Feature") : base;
  if (!FindFeature(b)) return b;
  for (int i = 1;; ++i) {
    Text n = b + u"<" + com::Utf8ToUtf16(std::to_string(i)) + u">";
    if (!FindFeature(n)) return n;
  }
}
ComPtr<Feature> Document::FindFeature(const Text& name) const {
  for (auto& f : features)
    if (f->name == name) return f;
  return nullptr;
}
// The feature may end up with another name than the one asked for, so callers that need it must
// read f->name. The name is settled before the feature joins the list; otherwise it would collide
// with itself.
ComPtr<Feature> Document::AddFeature(Text name, Text typeName) {
  auto f = Feature::Make();
  f->doc = this;
  f->name = UniqueFeatureName(name);
  f->typeName = std::move(typeName);
  features.push_back(f);
  return f;
}
// The body is made with the name as given, while its feature may get a suffix: adding "Boss" twice
// gives the features "Boss" and "Boss<1>".
ComPtr<Body> Document::AddBody(Text name, std::vector<Solid> solids) {
  auto body = Body::Make(name, std::move(solids));
  auto f = AddFeature(name, u"Extrusion");
  f->body = body;
  return body;
}
// Suppressing or deleting a feature takes its body out of this list, and so out of Bounds,
// GetBodies, HideBodies and ShowBodies as well.
std::vector<ComPtr<Body>> Document::Bodies() const {
  std::vector<ComPtr<Body>> r;
  for (auto& f : features)
    if (f->body && !f->IsSuppressed()) r.push_back(f->body);
  return r;
}
void Document::AddDefaultPlanes() {
  struct P { const char16_t* name; Vec3 n, x; };
  // Each row holds the normal and the in-plane x direction. Normal cross x gives +Y for the front
  // and right planes and -Z for the top plane.
  const P planes[] = {{u"Front Plane", {0, 0, 1}, {1, 0, 0}}, {u"Top Plane", {0, 1, 0}, {1, 0, 0}},
                      {u"Right Plane", {1, 0, 0}, {0, 0, -1}}};
  for (auto& p : planes) {
    auto f = AddFeature(p.name, u"RefPlane");
    f->specific = ComPtr<com::IDispatch>(static_cast<host::IRefPlane*>(RefPlane::Create(Vec3{0, 0, 0}, p.n, p.x, 0.1)));
  }
  AddFeature(u"Origin", u"OriginProfileFeature");
}
// Computes the box around what is shown, in this document's coordinates. When any comes back
// false, lo and hi still hold the inverted start values and must not be used.
void Document::Bounds(Vec3& lo, Vec3& hi, bool& any) const {
  any = false;
  // Starts inverted, so the first box or point replaces both limits.
  lo = {1e300, 1e300, 1e300};
  hi = {-1e300, -1e300, -1e300};
  auto grow = [&](const Vec3& a, const Vec3& b) {
    any = true;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], a[k]);
      hi[k] = std::max(hi[k], b[k]);
    }
  };
  for (auto& b : Bodies()) {
    if (!b->Visible()) continue;
    Vec3 a, c;
    b->Bounds(a, c);
    grow(a, c);
  }
  // The recursion brings in the components of sub-assemblies too. It needs the model references to
  // be free of cycles, or it would not end.
  for (auto& comp : components) {
    if (!comp->model || comp->hidden) continue;
    bool anyPart;
    Vec3 a, c;
    comp->model->Bounds(a, c, anyPart);
    if (!anyPart) continue;
    // The three bits of i choose the low or high end on each axis: i = 5 takes high x, low y and
    // high z. All eight corners are placed because a rotation can make any of them the extreme
    // one. The result encloses the turned box, so it can be larger than the turned shape needs.
    for (int i = 0; i < 8; ++i) {
      Vec3 p{i & 1 ? c[0] : a[0], i & 2 ? c[1] : a[1], i & 4 ? c[2] : a[2]};
      Vec3 q = comp->placement.Apply(p);
      grow(q, q);
    }
  }
}

bool Document::DeleteFeature(const Text& name) {
  auto it = std::find_if(features.begin(), features.end(), [&](auto& f) { return f->name == name; });
  if (it == features.end()) return false;
  // Raised before the feature goes, while it can still be looked at.
  if (type_ == host::kDocPart) RaiseDocEvent(host::doc_event::PartItemDeleted, {com::Variant(host::kItemFeature), com::Variant(name)});
  else if (type_ == host::kDocAssembly) RaiseDocEvent(host::doc_event::AssemblyItemDeleted, {com::Variant(host::kItemFeature), com::Variant(name)});
  // Searched again because an event handler may have changed the list, which would leave the first
  // iterator invalid. If the handler already removed the feature, the erase is skipped and the
  // call still reports success.
  it = std::find_if(features.begin(), features.end(), [&](auto& f) { return f->name == name; });
  if (it != features.end()) {
    (*it)->doc = nullptr;
    // The index is kept so that an undo can put the feature back in its old place in the tree.
    deletedFeatures.emplace_back(std::size_t(it - features.begin()), *it);
    features.erase(it);
  }
  // Matches by name and only among selected objects that are features; selected components and
  // sketch points stay selected.
  selection.erase(std::remove_if(selection.begin(), selection.end(), [&](const Selected& s) {
                    auto f = ComPtr<host::IFeature>::QueryFrom(s.object.Get());
                    return f && f->Name() == name;
                  }), selection.end());
  return true;
}

// Brings back the most recently deleted feature first. If its name has been taken meanwhile, the
// call returns null and keeps the entry, so it can succeed once the name is free. No event is
// raised and the old selection is not restored.
ComPtr<Feature> Document::UndoDeleteFeature() {
  if (deletedFeatures.empty()) return nullptr;
  // Copies the pair, so f stays valid after pop_back.
  auto [place, f] = deletedFeatures.back();
  if (FindFeature(f->name)) return nullptr;
  deletedFeatures.pop_back();
  f->doc = this;
  // The list may have become shorter since the deletion: a feature from place 5 goes to the end of
  // a list of 3.
  features.insert(features.begin() + std::ptrdiff_t(std::min(place, features.size())), f);
  return f;
}

bool Document::RenameFeature(const Text& oldName, const Text& newName) {
  auto f = FindFeature(oldName);
  // Renaming a feature to its present name also fails here, because the search finds the feature
  // itself.
  if (!f || newName.empty() || FindFeature(newName)) return false;
  f->name = newName;
  // Raised after the change, unlike a deletion, so handlers find the feature under its new name. A
  // drawing is renamed without an event.
  if (type_ == host::kDocPart)
    RaiseDocEvent(host::doc_event::PartItemRenamed, {com::Variant(host::kItemFeature), com::Variant(oldName), com::Variant(newName)});
  else if (type_ == host::kDocAssembly)
    RaiseDocEvent(host::doc_event::AssemblyItemRenamed, {com::Variant(host::kItemFeature), com::Variant(oldName), com::Variant(newName)});
  return true;
}

// Entries are kept in the order of selection and are not checked for duplicates. InsertRefPlane
// and the index-based getters depend on that order.
void Document::Select(com::IDispatch* object, int type, bool append, int mark, Component* component) {
  if (!append) selection.clear();
  selection.push_back({ComPtr<com::IDispatch>(object), type, mark, ComPtr<Component>(component)});
}

void Document::ForceRebuild() {
  if (app) app->Rebuild(this);
}

// Builds the plane through three points, with its origin at their centroid and its x axis along p1
// to p2. For (0,0,0), (1,0,0) and (0,1,0) the normal is (0,0,1), the origin (1/3,1/3,0) and the
// size about 1.49, twice the distance from the centroid to p2.
ComPtr<host::IFeature> Document::CreatePlaneFixed(const std::array<double, 3>& p1, const std::array<double, 3>& p2,
                                                  const std::array<double, 3>& p3, bool) {
  if (refuseRefPlanes) return nullptr;
  Vec3 n = Cross(Sub(p2, p1), Sub(p3, p1));
  // Points on one line, or coinciding, give a cross product near zero and no plane. Tested before
  // AddFeature, so a refusal leaves the tree unchanged.
  if (Dot(n, n) < 1e-24) return nullptr;
  Vec3 c = Mul(Add(Add(p1, p2), p3), 1.0 / 3.0);
  double size = 2 * std::sqrt(Dot(Sub(p2, c), Sub(p2, c)));
  auto f = AddFeature(u"Plane1", u"RefPlane");
  // The feature was added under another name so that it does not itself occupy "Plane": the first
  // one becomes "Plane", the next "Plane<1>".
  f->name = UniqueFeatureName(u"Plane");
  auto plane = RefPlane::Make(c, n, Sub(p2, p1), size);
  plane->madeBy = "fixed";
  f->specific = ComPtr<com::IDispatch>(static_cast<host::IRefPlane*>(plane.Get()));
  return ComPtr<host::IFeature>(f.Get());
}

namespace {
// Leaves p unchanged when the selected object is not a sketch point.
bool SelectedPoint(const Selected& s, Vec3& p) {
  auto sp = ComPtr<host::ISketchPoint>::QueryFrom(s.object.Get());
  if (!sp) return false;
  p = {sp->X(), sp->Y(), sp->Z()};
  return true;
}
}  // namespace

bool Document::InsertAxis(bool) {
  std::vector<Vec3> pts;
  for (auto& s : selection) {
    Vec3 p;
    if (SelectedPoint(s, p)) pts.push_back(p);
  }
  // Other kinds of selected object are ignored, but there must be exactly two points.
  if (pts.size() != 2) return false;
  auto f = AddFeature(u"Axis", u"RefAxis");
  f->name = UniqueFeatureName(u"Axis");
  // The axis is stored as a sketch holding its two points, so it also answers as an ISketch.
  auto sk = Sketch::Make();
  sk->points = {SketchPoint::Make(pts[0]), SketchPoint::Make(pts[1])};
  f->specific = ComPtr<com::IDispatch>(static_cast<host::ISketch*>(sk.Get()));
  return true;
}

void Document::EditSelectedSketch() {
  for (auto& s : selection)
    if (s.type == host::kSelSketches) {
      editingSketch = nullptr;
      return;
    }
}

// A non-empty name is looked up among features, then components, with no fallback to the position.
// With an empty name, the type decides what is searched for at x, y, z, and the first hit in tree
// order wins.
bool Document::SelectByID(const Text& name, const Text& type, double x, double y, double z, bool append, int mark,
                          com::IDispatch*, int) {
  std::string t = com::Utf16ToUtf8(type);
  Vec3 at{x, y, z};
  // Done before the search, so a failed call without append leaves the selection empty.
  if (!append) selection.clear();
  if (!name.empty()) {
    if (auto f = FindFeature(name)) {
      // The recorded kind follows the caller's type string, with body feature for any string not
      // listed.
      int st = t == "PLANE" ? host::kSelDatumPlanes : t == "SKETCH" ? host::kSelSketches
               : t == "COORDSYS" ? host::kSelCoordinateSystems : host::kSelBodyFeatures;
      // Ends the search at once, so a component of the same name is not tried in place of a
      // suppressed feature.
      if (f->IsSuppressed()) return false;
      selection.push_back({ComPtr<com::IDispatch>(static_cast<host::IFeature*>(f.Get())), st, mark, nullptr});
      return true;
    }
    for (auto& c : components)
      if (c->name == name) {
        selection.push_back({ComPtr<com::IDispatch>(static_cast<host::IComponent*>(c.Get())), host::kSelComponents, mark, c});
        return true;
      }
    return false;
  }
  // Compares squared lengths. The tolerance is 1e-6 up to one unit from the origin and grows with
  // distance beyond that: at (0,0,10) the limit is 1e-10 squared, or 1e-5.
  auto near = [&](const Vec3& p) { Vec3 d = Sub(p, at); return Dot(d, d) < 1e-12 * std::max(1.0, Dot(at, at)); };
  if (t == "EXTSKETCHPOINT" || t == "SKETCHPOINT") {
    for (auto& f : features) {
      auto sk = ComPtr<Sketch>();
      if (auto s = ComPtr<host::ISketch>::QueryFrom(f->specific.Get())) sk = static_cast<Sketch*>(s.Get());
      if (!sk) continue;
      // Ends of lines and spline points can be hit too, since CreateLine and CreateSpline add them
      // to the sketch's own points.
      for (auto& p : sk->points)
        if (near(p->p)) {
          selection.push_back({ComPtr<com::IDispatch>(static_cast<host::ISketchPoint*>(p.Get())), host::kSelExtSketchPoints, mark, nullptr});
          return true;
        }
    }
    return false;
  }
  if (t == "PLANE") {
    for (auto& f : features) {
      auto rp = ComPtr<host::IRefPlane>::QueryFrom(f->specific.Get());
      if (!rp || f->IsSuppressed()) continue;
      auto* plane = static_cast<RefPlane*>(rp.Get());
      // Measures the distance to the unbounded plane; size only loosens the tolerance. A pick at
      // the origin lies on all three default planes and takes the front plane when that comes
      // first in the tree.
      if (std::fabs(Dot(Sub(at, plane->origin), plane->normal)) < 1e-6 * std::max(1.0, plane->size)) {
        selection.push_back({ComPtr<com::IDispatch>(static_cast<host::IFeature*>(f.Get())), host::kSelDatumPlanes, mark, nullptr});
        return true;
      }
    }
    return false;
  }
  if (t == "SKETCH") {
    for (auto& f : features) {
      auto s = ComPtr<host::ISketch>::QueryFrom(f->specific.Get());
      // An axis also keeps its points in a sketch and would otherwise be picked as one.
      if (!s || f->typeName == u"RefAxis") continue;
      for (auto& p : static_cast<Sketch*>(s.Get())->points)
        if (near(p->p)) {
          selection.push_back({ComPtr<com::IDispatch>(static_cast<host::IFeature*>(f.Get())), host::kSelSketches, mark, nullptr});
          return true;
        }
    }
    return false;
  }
  return false;
}

bool Document::ViewZoomToBox(host::IMathPoint* lower, host::IMathPoint* upper) {
  if (!lower || !upper) return false;
  auto lo = lower->ArrayData(), hi = upper->ArrayData();
  for (auto& v : views) v->ZoomToBox(lo, hi);
  if (app) app->Log("zoom " + com::Utf16ToUtf8(title_));
  return true;
}

// Fails when nothing is shown, or when either output is missing; the outputs are written only on
// success.
bool Document::GetBox(ComPtr<host::IMathPoint>* lower, ComPtr<host::IMathPoint>* upper) {
  Vec3 lo, hi;
  bool any;
  Bounds(lo, hi, any);
  if (!any || !lower || !upper) return false;
  *lower = ComPtr<host::IMathPoint>(MathPoint::Create(lo));
  *upper = ComPtr<host::IMathPoint>(MathPoint::Create(hi));
  return true;
}

// Records the notification in the application's list and log. The handler is not called, and value
// is set to 0.
HRESULT Document::ShowNotification(host::IUserNotification* n, com::IDispatch* handler, int* value) {
  if (!n || !app) return com::E_POINTER;
  auto* note = static_cast<Notification*>(n);
  app->shown_.push_back({note->name, note->title, note->message, note->values[0], note->flag});
  app->Log("notification " + com::Utf16ToUtf8(note->title) + ": " + com::Utf16ToUtf8(note->message));
  (void)handler;
  if (value) *value = 0;
  return com::S_OK;
}

bool Document::ReorderFeature(const Text& name, const Text&, int location) {
  auto it = std::find_if(features.begin(), features.end(), [&](auto& f) { return f->name == name; });
  if (it == features.end() || location != 4) return false;
  auto f = *it;
  // Taken out before the search below, so the feature cannot be found as its own target and the
  // insert position is computed on the final list. With planes, origin, Boss, Cut, moving Cut puts
  // it just before Boss.
  features.erase(it);
  // The top of the tree: after the origin and the default planes.
  auto pos = std::find_if(features.begin(), features.end(), [](auto& g) {
    return g->typeName != u"RefPlane" && g->typeName != u"OriginProfileFeature";
  });
  features.insert(pos, f);
  return true;
}

std::vector<ComPtr<host::IFeature>> Document::GetFeatures(bool) {
  std::vector<ComPtr<host::IFeature>> r;
  for (auto& f : features) r.emplace_back(f.Get());
  return r;
}

// All checks come before AddFeature, so a refused request leaves the tree unchanged and *out null.
HRESULT Document::InsertMacroFeature(const host::MacroFeatureSpec& request, host::IFeature** out) {
  if (out) *out = nullptr;
  if (type_ != host::kDocPart && type_ != host::kDocAssembly) return com::E_FAIL;
  if (refuseMacroFeatures) return com::E_FAIL;
  // The parameter names, types and values are parallel lists, as are the dimension types and
  // values: three names with two types are rejected.
  if (request.progId.empty() || request.paramNames.size() != request.paramTypes.size() ||
      request.paramNames.size() != request.paramValues.size() || request.dimTypes.size() != request.dimValues.size())
    return com::E_INVALIDARG;
  auto f = AddFeature(request.baseName.empty() ? Text(u"MacroFeature") : request.baseName, u"MacroFeature");
  auto m = MacroData::Make();
  m->progId = request.progId;
  m->paramNames = request.paramNames;
  m->paramTypes = request.paramTypes;
  m->paramValues = request.paramValues;
  m->dimTypes = request.dimTypes;
  m->dimValues = request.dimValues;
  m->icons = request.icons;
  f->macro = m;
  if (app) app->Log("macro feature " + com::Utf16ToUtf8(f->name));
  if (out) {
    *out = f.Get();
    // The document keeps its own reference in features; this one is for the caller.
    f->AddRef();
  }
  return com::S_OK;
}

ComPtr<host::IFeature> Document::InsertRefPlane(int c1, double v1, int, double, int, double) {
  if (refuseRefPlanes) return nullptr;
  // Offset plane from one selected plane (constraint 8, bit 256 flips the side), or a plane
  // through three selected points (constraint 4).
  if (c1 == 8 || c1 == 264) {
    // The first selected plane in selection order is used. It has to be selected as a feature,
    // since the plane is reached through GetSpecificFeature.
    for (auto& s : selection) {
      auto f = ComPtr<host::IFeature>::QueryFrom(s.object.Get());
      auto rp = f ? ComPtr<host::IRefPlane>::QueryFrom(f->GetSpecificFeature().Get()) : nullptr;
      if (!rp) continue;
      auto* p = static_cast<RefPlane*>(rp.Get());
      // With v1 = 0.05 on a plane at z = 0 facing +Z, 8 puts the new origin at z = 0.05 and 264 at
      // z = -0.05.
      double d = c1 == 264 ? -v1 : v1;
      auto nf = AddFeature(u"Plane", u"RefPlane");
      auto plane = RefPlane::Make(Add(p->origin, Mul(p->normal, d)), p->normal, p->xAxis, p->size);
      plane->madeBy = "offset";
      nf->specific = ComPtr<com::IDispatch>(static_cast<host::IRefPlane*>(plane.Get()));
      return ComPtr<host::IFeature>(nf.Get());
    }
    return nullptr;
  }
  if (c1 == 4) {
    std::vector<Vec3> pts;
    for (auto& s : selection) {
      Vec3 p;
      if (SelectedPoint(s, p)) pts.push_back(p);
    }
    // Points beyond the third are ignored. The selection order matters, because swapping two
    // points turns the normal round.
    if (pts.size() < 3) return nullptr;
    auto f = CreatePlaneFixed(pts[0], pts[1], pts[2], false);
    // Replaces the "fixed" mark that CreatePlaneFixed has just set.
    if (f)
      if (auto rp = ComPtr<host::IRefPlane>::QueryFrom(f->GetSpecificFeature().Get()))
        static_cast<RefPlane*>(rp.Get())->madeBy = "points";
    return f;
  }
  return nullptr;
}

// Angles are in radians. A part whose flag is false keeps the default of Placement, and its
// numbers are ignored.
ComPtr<host::IFeature> Document::CreateCoordinateSystemUsingNumericalValues(bool useLocation, double x, double y,
                                                                           double z, bool useRotation, double a,
                                                                           double b, double c) {
  Placement p;
  if (useLocation) p.translation = {x, y, z};
  if (useRotation) {
    // Rotations about X, then Y, then Z (R = Rz Ry Rx).
    double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c), sc = std::sin(c);
    // Written row by row. With only c = pi/2 the rows are (0,-1,0), (1,0,0), (0,0,1), which turns
    // +X into +Y.
    p.rotation = {cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa,
                  sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa,
                  -sb,     cb * sa,                cb * ca};
  }
  auto f = AddFeature(u"Coordinate System", u"CoordSys");
  f->specific = ComPtr<com::IDispatch>(static_cast<host::ICoordinateSystemFeatureData*>(CoordSysData::Create(p)));
  return ComPtr<host::IFeature>(f.Get());
}

// A body whose feature is suppressed at this moment is not reached and keeps its earlier
// visibility.
void Document::HideBodies() {
  for (auto& b : Bodies()) b->SetVisible(false);
}
void Document::ShowBodies() {
  for (auto& b : Bodies()) b->SetVisible(true);
}

// A mark of -1 counts every entry; any other value, 0 included, has to match exactly.
int Document::GetSelectedObjectCount(int mark) {
  if (mark == -1) return static_cast<int>(selection.size());
  return static_cast<int>(std::count_if(selection.begin(), selection.end(), [&](auto& s) { return s.mark == mark; }));
}
namespace {
// The index starts at 1 and counts only entries that match the mark: with marks 1, 2, 1, index 2
// under mark 1 is the third entry. An index of 0 or past the end gives null. The pointer goes into
// the vector, so it is valid only until the selection changes.
const Selected* Nth(const std::vector<Selected>& sel, int index, int mark) {
  int i = 0;
  for (auto& s : sel) {
    if (mark != -1 && s.mark != mark) continue;
    if (++i == index) return &s;
  }
  return nullptr;
}
}  // namespace
int Document::GetSelectedObjectType(int index, int mark) {
  auto* s = Nth(selection, index, mark);
  return s ? s->type : 0;
}
ComPtr<com::IDispatch> Document::GetSelectedObject(int index, int mark) {
  auto* s = Nth(selection, index, mark);
  return s ? s->object : nullptr;
}
// Null also when the entry was selected without a component.
ComPtr<host::IComponent> Document::GetSelectedObjectsComponent(int index, int mark) {
  auto* s = Nth(selection, index, mark);
  return s && s->component ? ComPtr<host::IComponent>(s->component.Get()) : nullptr;
}

HRESULT Document::Insert3DSketch(bool) {
  if (type_ == host::kDocDrawing) return com::E_FAIL;
  // The toggle leaves an edited 3D sketch; from a 2D sketch it goes on to a new 3D sketch.
  if (editingSketch && editingSketch->is3D) {
    editingSketch = nullptr;
    return com::S_OK;
  }
  auto f = AddFeature(u"3DSketch", u"3DProfileFeature");
  // The count includes the feature just added, so the first sketch is "3DSketch1". After a
  // deletion the number may be in use: with 1 deleted out of 1, 2 and 3, the count is 3 again and
  // the result is "3DSketch3<1>".
  int n = 0;
  for (auto& g : features)
    if (g->typeName == u"3DProfileFeature") ++n;
  f->name = UniqueFeatureName(u"3DSketch" + com::Utf8ToUtf16(std::to_string(n)));
  auto sk = Sketch::Make();
  f->specific = ComPtr<com::IDispatch>(static_cast<host::ISketch*>(sk.Get()));
  // The feature and editingSketch share one sketch, so points added from now on can be found
  // through the feature at once.
  editingSketch = sk;
  return com::S_OK;
}
ComPtr<host::ISketchPoint> Document::CreatePoint(double x, double y, double z) {
  if (refuseSketchPoints || !editingSketch || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return nullptr;
  auto p = SketchPoint::Make(Vec3{x, y, z});
  editingSketch->points.push_back(p);
  return ComPtr<host::ISketchPoint>(p.Get());
}
ComPtr<host::ISketchSegment> Document::CreateLine(double x1, double y1, double z1, double x2, double y2, double z2) {
  if (!editingSketch) return nullptr;
  auto s = SketchSegment::Make();
  s->type = host::kSegmentLine;
  s->points = {SketchPoint::Make(Vec3{x1, y1, z1}), SketchPoint::Make(Vec3{x2, y2, z2})};
  // The segment and the sketch share the same point objects. Points are not merged by position:
  // two lines meeting at a corner add four points.
  editingSketch->points.insert(editingSketch->points.end(), s->points.begin(), s->points.end());
  editingSketch->segments.push_back(s);
  return ComPtr<host::ISketchSegment>(s.Get());
}
// pts must hold 3 * count values as x, y, z triples; a count of 2 reads pts[0] to pts[5].
ComPtr<host::ISketchSegment> Document::CreateSpline(int count, const double* pts, bool) {
  if (!editingSketch || count < 2 || !pts) return nullptr;
  auto s = SketchSegment::Make();
  s->type = host::kSegmentSpline;
  for (int i = 0; i < count; ++i) s->points.push_back(SketchPoint::Make(Vec3{pts[3 * i], pts[3 * i + 1], pts[3 * i + 2]}));
  editingSketch->points.insert(editingSketch->points.end(), s->points.begin(), s->points.end());
  editingSketch->segments.push_back(s);
  return ComPtr<host::ISketchSegment>(s.Get());
}

// The name is ignored; the first open view that has section planes supplies the data.
ComPtr<host::ISectionViewData> Document::GetSectionViewData(const Text&) {
  for (auto& v : views)
    if (!v->closed && !v->sectionPlanes.empty())
      return ComPtr<host::ISectionViewData>(SectionData::Create(v->sectionPlanes));
  return nullptr;
}

com::Variant Document::GetBodies(int bodyType, bool visibleOnly) {
  std::vector<com::IDispatch*> list;
  auto bodies = Bodies();
  for (auto& b : bodies) {
    if (visibleOnly && !b->Listed()) continue;
    if (bodyType == host::kBodySheet) continue;  // every body here is a solid
    list.push_back(static_cast<host::IBody*>(b.Get()));
  }
  // No match gives an empty variant rather than an array of length zero, so callers must test for
  // that first.
  if (list.empty()) return {};
  return com::Variant::FromArray(com::MakeDispatchArray(list));
}
// A slash in the name marks a nested component: "Sub-1/Bolt-2" is left out when only the top level
// is wanted.
std::vector<ComPtr<host::IComponent>> Document::GetComponents(bool topLevelOnly) {
  std::vector<ComPtr<host::IComponent>> r;
  for (auto& c : components)
    if (!topLevelOnly || c->name.find(u'/') == Text::npos) r.emplace_back(c.Get());
  return r;
}
// Compares the whole stored name, so a nested component is found only by its full name with the
// slashes.
ComPtr<host::IComponent> Document::GetComponentByName(const Text& name) {
  for (auto& c : components)
    if (c->name == name) return ComPtr<host::IComponent>(c.Get());
  return nullptr;
}

}  // namespace hostsim
