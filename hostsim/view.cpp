/*
 * Draws a document's bodies with fixed-function OpenGL into a Win32 window and raises events so
 * that handlers can add their own drawing. The constructor obtains the window, device context and
 * GL context; RunFrame binds them, raises Activate on the first pass, draws, then raises Render,
 * after which ReadPixels or WritePng can fetch the image. Later contexts are created against the
 * first one made. A handler may close the view, so RunFrame tests `closed` again after each event.
 */
#include <GL/glew.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>

#include "hostsim/application.h"
#include "platform/gl/context.h"
#include "platform/win32/window.h"

namespace hostsim {

namespace {
win32::LRESULT HostViewProc(win32::HWND h, win32::UINT m, win32::WPARAM w, win32::LPARAM l) {
  return win32::DefWindowProcW(h, m, w, l);
}
const char* kViewClass = "HostGraphicsView";
wgl::HGLRC g_sharedContext = nullptr;
}  // namespace

std::array<float, 16> Camera::ModelView() const {
  Vec3 f = Normalize(direction);
  Vec3 s = Normalize(Cross(f, up));
  // A unit side vector has squared length 1, so less than 0.5 means the view runs parallel to
  // `up`, and Y stands in. The test relies on Normalize not giving NaN for a zero vector.
  if (Dot(s, s) < 0.5) s = Normalize(Cross(f, Vec3{0, 1, 0}));
  Vec3 u = Cross(s, f);
  Vec3 eye = Sub(target, Mul(f, distance));
  std::array<float, 16> m{};
  for (int i = 0; i < 3; ++i) {
    m[4 * i + 0] = static_cast<float>(s[i]);
    m[4 * i + 1] = static_cast<float>(u[i]);
    m[4 * i + 2] = static_cast<float>(-f[i]);
  }
  // This column is the negated eye in rotated axes; the third axis is -f, hence its plus sign.
  // Looking along (0,0,-1) at the origin from distance 10, eye is (0,0,10) and m[14] is -10.
  m[12] = static_cast<float>(-Dot(s, eye));
  m[13] = static_cast<float>(-Dot(u, eye));
  m[14] = static_cast<float>(Dot(f, eye));
  m[15] = 1;
  return m;
}

std::array<float, 16> Camera::Projection(double aspect) const {
  // Both clip planes follow the distance: at 10 they lie at 0.1 and 1001. The floor keeps the near
  // plane above zero when the distance is 0.
  double n = std::max(distance * 0.01, 1e-6), fa = distance * 100 + 1;
  double t = std::tan(fovDegrees * M_PI / 360.0);
  std::array<float, 16> m{};
  m[0] = static_cast<float>(1.0 / (t * aspect));
  m[5] = static_cast<float>(1.0 / t);
  m[10] = static_cast<float>(-(fa + n) / (fa - n));
  m[11] = -1;
  m[14] = static_cast<float>(-2 * fa * n / (fa - n));
  return m;
}

View::View(Document* doc, int width, int height) : document(doc), width_(width), height_(height) {
  AddEvents(host::kModelViewEvents);
  mouse_ = Mouse::Make();
  win32::WNDCLASSEXA wc;
  wc.lpfnWndProc = HostViewProc;
  wc.lpszClassName = kViewClass;
  win32::RegisterClassExA(&wc);  // once per process
  hwnd_ = win32::CreateWindowExA(0, kViewClass, "", win32::WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                                 nullptr, nullptr);
  if (!hwnd_) return;
  dc_ = win32::GetDC(hwnd_);
  context_ = gl::CreateContext(g_sharedContext);
  if (context_ && !g_sharedContext) g_sharedContext = context_;
  if (!context_ || !gl::CreateSurface(dc_, width, height)) {
    // A context just published as the shared one must survive a surface failure, since later views
    // are created against it.
    if (context_ && context_ != g_sharedContext) gl::DeleteContext(context_);
    context_ = nullptr;
  }
}

View::~View() { Close(); }

ComPtr<host::IModelView> View::GetNext() {
  if (!document) return nullptr;
  auto& vs = document->views;
  for (std::size_t i = 0; i + 1 < vs.size(); ++i)
    if (vs[i].Get() == this) {
      for (std::size_t j = i + 1; j < vs.size(); ++j)
        if (!vs[j]->closed) return ComPtr<host::IModelView>(vs[j].Get());
      return nullptr;
    }
  return nullptr;
}

void View::Close() {
  if (closed) return;
  // Set before Destroy is raised, so a handler that calls Close again returns at once.
  closed = true;
  if (activated && context_) {
    wgl::wglMakeCurrent(dc_, context_);
    Fire(host::kModelViewEvents, host::view_event::Destroy);
  }
  if (wgl::wglGetCurrentContext() == context_) wgl::wglMakeCurrent(nullptr, nullptr);
  if (dc_) gl::DestroySurface(dc_);
  // The first context is kept for sharing; later ones go with their view.
  if (context_ && context_ != g_sharedContext) gl::DeleteContext(context_);
  context_ = nullptr;
  if (hwnd_) {
    win32::ReleaseDC(hwnd_, dc_);
    win32::DestroyWindow(hwnd_);
  }
  hwnd_ = nullptr;
  dc_ = nullptr;
  // Sinks are dropped only now because they still had to receive Destroy.
  ClearSinks();
  mouse_->ClearSinks();
}

bool View::Resize(int width, int height) {
  if (closed || !dc_ || !gl::CreateSurface(dc_, width, height)) return false;
  width_ = width;
  height_ = height;
  win32::MoveWindow(hwnd_, 0, 0, width, height, 0);
  return true;
}

void View::ZoomToBox(const Vec3& lo, const Vec3& hi) {
  Vec3 d = Sub(hi, lo);
  double r = 0.5 * std::sqrt(Dot(d, d));
  // Written as !(r > 0) so that NaN is caught as well as a box of zero size.
  if (!(r > 0) || !std::isfinite(r)) r = 1;
  camera.target = Mul(Add(lo, hi), 0.5);
  // Puts the box's bounding sphere inside the view cone with a tenth to spare. A 2x2x2 box has r =
  // 1.73, so at 60 degrees the distance is 1.73 / 0.5 * 1.1 = 3.81.
  camera.distance = r / std::sin(camera.fovDegrees * M_PI / 360.0) * 1.1;
}

void View::DrawBodies() {
  if (!document) return;
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_NORMALIZE);
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  float lightDir[4] = {0.3f, 0.5f, 1.0f, 0.0f};  // in eye space: over the viewer's shoulder
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  // glLightfv transforms the position by the current modelview matrix; without the identity the
  // light would turn with the model.
  glLoadIdentity();
  glLightfv(GL_LIGHT0, GL_POSITION, lightDir);
  glPopMatrix();
  auto drawBody = [&](Body* b, const Placement* place) {
    if (!b->Visible()) return;
    glColor3f(0.62f, 0.66f, 0.72f);
    glBegin(GL_TRIANGLES);
    for (auto& f : b->FaceList()) {
      FaceMesh m = f->Mesh(b->DefaultTolerance());
      for (auto& t : m.triangles)
        for (int k : t) {
          Vec3 n = m.normals[k], p = m.points[k];
          if (place) {
            Placement rot = *place;
            // A normal is a direction, so it takes the placement's rotation without its
            // translation or scale.
            rot.translation = {0, 0, 0};
            rot.scale = 1;
            n = rot.Apply(n);
            p = place->Apply(p);
          }
          glNormal3d(n[0], n[1], n[2]);
          glVertex3d(p[0], p[1], p[2]);
        }
    }
    glEnd();
  };
  for (auto& b : document->Bodies()) drawBody(b.Get(), nullptr);
  for (auto& c : document->components)
    if (c->model && !c->hidden && !c->suppressed)
      for (auto& b : c->model->Bodies()) drawBody(b.Get(), &c->placement);
  glDisable(GL_LIGHTING);
  glDisable(GL_COLOR_MATERIAL);
}

bool View::RunFrame() {
  if (closed || !context_ || !wgl::wglMakeCurrent(dc_, context_)) return false;
  static bool loaded = false;
  // Needs a current context, hence its place after wglMakeCurrent. The result serves all views,
  // and a failure is tried again on the next frame.
  if (!loaded) loaded = gl::LoadEntryPoints();
  if (!loaded) return false;
  if (!activated) {
    activated = true;
    if (document && document->app) document->app->Log("view 11");
    Fire(host::kModelViewEvents, host::view_event::Activate);
    if (closed) return false;
    // The Activate handler may have left another context current.
    wgl::wglMakeCurrent(dc_, context_);
  }
  glViewport(0, 0, width_, height_);
  glClearColor(background[0], background[1], background[2], 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  auto proj = camera.Projection(height_ > 0 ? double(width_) / height_ : 1.0);
  auto mv = camera.ModelView();
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(proj.data());
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(mv.data());
  DrawBodies();
  // The host leaves its matrices loaded and its context current for the add-in.
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(proj.data());
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(mv.data());
  wgl::wglMakeCurrent(dc_, context_);
  if (document && document->app) document->app->Log("view 5");
  Fire(host::kModelViewEvents, host::view_event::Render);
  // The Render handler may have closed the view or switched contexts; the frame still counts as
  // run.
  if (!closed && wgl::wglGetCurrentContext() == context_) glFinish();
  return true;
}

std::vector<std::uint8_t> View::ReadPixels(int* width, int* height) {
  std::vector<std::uint8_t> px;
  if (closed || !context_ || !wgl::wglMakeCurrent(dc_, context_)) return px;
  px.resize(std::size_t(width_) * height_ * 4);
  // A larger alignment left by a handler could pad rows beyond the buffer: at width 3 a row has 12
  // bytes, but alignment 8 would make it 16.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  // Top row first.
  std::size_t row = std::size_t(width_) * 4;
  // OpenGL returns the bottom row first. With 5 rows, 0 swaps with 4 and 1 with 3, while row 2
  // stays.
  for (int y = 0; y < height_ / 2; ++y)
    std::swap_ranges(px.begin() + y * row, px.begin() + (y + 1) * row, px.begin() + (height_ - 1 - y) * row);
  if (width) *width = width_;
  if (height) *height = height_;
  return px;
}

bool View::WritePng(const std::filesystem::path& path) {
  int w = 0, h = 0;
  auto px = ReadPixels(&w, &h);
  if (px.empty()) return false;
  auto tmp = path;
  tmp += ".tmp";
  if (!stbi_write_png(tmp.c_str(), w, h, 4, px.data(), w * 4)) return false;
  std::error_code ec;
  // Renaming a finished file means `path` does not hold a half-written image if encoding fails.
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace hostsim
