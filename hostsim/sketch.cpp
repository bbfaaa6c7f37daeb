// The host side of sketches: 2D sketches on reference planes, their entities and their selection,
// as tests and scripts make them.
#include <cmath>

#include "hostsim/application.h"

namespace hostsim {

namespace {

bool Finite(const Vec3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

void RequireFinite(const Vec3& p, const char* what) {
  if (!Finite(p)) throw HostError(std::string(what) + " is not a finite point");
}

int AddSegment(Sketch& sketch, ComPtr<SketchSegment> segment) {
  sketch.points.insert(sketch.points.end(), segment->points.begin(), segment->points.end());
  sketch.segments.push_back(segment);
  return static_cast<int>(sketch.segments.size()) - 1;
}

}  // namespace

Sketch* Application::EditSketchOnPlane(Document* doc, const std::string& plane) {
  if (!doc) throw HostError("no document");
  auto f = doc->FindFeature(com::Utf8ToUtf16(plane));
  auto ref = f ? ComPtr<host::IRefPlane>::QueryFrom(f->specific.Get()) : nullptr;
  if (!ref) throw HostError("no reference plane '" + plane + "'");
  auto* rp = static_cast<RefPlane*>(ref.Get());
  const Vec3 n = Normalize(rp->normal);
  const Vec3 x = Normalize(Sub(rp->xAxis, Mul(n, Dot(rp->xAxis, n))));
  const Vec3 y = Cross(n, x);
  auto sketch = Sketch::Make();
  sketch->is3D = false;
  for (int r = 0; r < 3; ++r) {
    sketch->sketchToModel.rotation[3 * r] = x[r];
    sketch->sketchToModel.rotation[3 * r + 1] = y[r];
    sketch->sketchToModel.rotation[3 * r + 2] = n[r];
  }
  sketch->sketchToModel.translation = rp->origin;
  int count = 1;
  for (auto& g : doc->features)
    if (g->typeName == u"ProfileFeature") ++count;
  auto feature = doc->AddFeature(doc->UniqueFeatureName(u"Sketch" + com::Utf8ToUtf16(std::to_string(count))),
                                 u"ProfileFeature");
  feature->specific = ComPtr<com::IDispatch>(static_cast<host::ISketch*>(sketch.Get()));
  doc->editingSketch = sketch;
  Log("sketch on " + plane);
  return sketch.Get();
}

void Application::ExitSketch(Document* doc) {
  if (!doc) throw HostError("no document");
  doc->editingSketch = nullptr;
}

Sketch* Application::EditedSketch(Document* doc) const {
  if (!doc) throw HostError("no document");
  if (!doc->editingSketch) throw HostError("no sketch is being edited");
  return doc->editingSketch.Get();
}

int Application::AddSketchPoint(Document* doc, const Vec3& p) {
  Sketch* sketch = EditedSketch(doc);
  RequireFinite(p, "the point");
  sketch->points.push_back(SketchPoint::Make(p));
  return static_cast<int>(sketch->points.size()) - 1;
}

int Application::AddSketchLine(Document* doc, const Vec3& start, const Vec3& end) {
  Sketch* sketch = EditedSketch(doc);
  RequireFinite(start, "the start");
  RequireFinite(end, "the end");
  auto s = SketchSegment::Make();
  s->type = host::kSegmentLine;
  s->points = {SketchPoint::Make(start), SketchPoint::Make(end)};
  return AddSegment(*sketch, s);
}

int Application::AddSketchArc(Document* doc, const Vec3& centre, const Vec3& start, const Vec3& end) {
  Sketch* sketch = EditedSketch(doc);
  RequireFinite(centre, "the centre");
  RequireFinite(start, "the start");
  RequireFinite(end, "the end");
  const Vec3 d = Sub(start, centre);
  const double radius = std::sqrt(Dot(d, d));
  if (!(radius > 0)) throw HostError("an arc needs a start away from its centre");
  auto s = SketchSegment::Make();
  s->type = host::kSegmentArc;
  s->radius = radius;
  s->points = {SketchPoint::Make(centre), SketchPoint::Make(start), SketchPoint::Make(end)};
  return AddSegment(*sketch, s);
}

int Application::AddSketchCircle(Document* doc, const Vec3& centre, double radius) {
  Sketch* sketch = EditedSketch(doc);
  RequireFinite(centre, "the centre");
  if (!(radius > 0) || !std::isfinite(radius)) throw HostError("a circle needs a radius above 0");
  auto s = SketchSegment::Make();
  s->type = host::kSegmentArc;
  s->circle = true;
  s->radius = radius;
  const Vec3 on = Add(centre, Vec3{radius, 0, 0});
  s->points = {SketchPoint::Make(centre), SketchPoint::Make(on), SketchPoint::Make(on)};
  return AddSegment(*sketch, s);
}

int Application::AddSketchSpline(Document* doc, const std::vector<Vec3>& points) {
  Sketch* sketch = EditedSketch(doc);
  if (points.size() < 2) throw HostError("a spline needs two points or more");
  auto s = SketchSegment::Make();
  s->type = host::kSegmentSpline;
  for (const Vec3& p : points) {
    RequireFinite(p, "a spline point");
    s->points.push_back(SketchPoint::Make(p));
  }
  return AddSegment(*sketch, s);
}

void Application::SelectSketchPoint(Document* doc, int index, bool append) {
  Sketch* sketch = EditedSketch(doc);
  if (index < 0 || index >= static_cast<int>(sketch->points.size()))
    throw HostError("the sketch has no point " + std::to_string(index));
  doc->Select(static_cast<host::ISketchPoint*>(sketch->points[size_t(index)].Get()), host::kSelSketchPoints, append);
}

void Application::SelectSketchSegment(Document* doc, int index, bool append) {
  Sketch* sketch = EditedSketch(doc);
  if (index < 0 || index >= static_cast<int>(sketch->segments.size()))
    throw HostError("the sketch has no segment " + std::to_string(index));
  doc->Select(static_cast<host::ISketchSegment*>(sketch->segments[size_t(index)].Get()), host::kSelSketchSegments,
              append);
}

}  // namespace hostsim
