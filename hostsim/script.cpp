/*
 * Drives the simulated host from a JSON script. RunFile parses a file and hands it to Run, which
 * walks the "steps" list in order and passes each object to Step. Step picks a branch by the text
 * under "do", reads the arguments, mostly through the small checking readers near the top, and
 * calls the application. Failures travel as exceptions, which Run turns into a ScriptError with
 * the step's number. Steps build on the state left by earlier ones, and a dialog's answer has to
 * be queued before the step that opens the dialog.
 */
#include "hostsim/script.h"

#include <charconv>
#include <cmath>
#include <fstream>

#include "platform/win32/dialogs.h"
#include "platform/win32/window.h"

namespace hostsim {

using nlohmann::json;

// Declared by hand and not through a header, so if the definition's name or parameters change, the
// mismatch shows up when linking and not when compiling.
Solid SolidFromJson(const json& j);  // application.cpp

// Builds a text such as: step 4 ("press"): missing "control". The part in brackets is left out
// when the action is empty. Steps count from 1, and 0 marks an error in the script as a whole.
ScriptError::ScriptError(int step, const std::string& action, const std::string& message)
    : std::runtime_error("step " + std::to_string(step) + (action.empty() ? "" : " (\"" + action + "\")") + ": " + message),
      step_(step) {}

ScriptRunner::ScriptRunner(Application& app, std::filesystem::path baseFolder) : app_(app), base_(std::move(baseFolder)) {}

// Step does not read this list; it compares the names itself. A new action needs both a branch
// there and an entry here.
std::vector<std::string> ScriptRunner::Actions() {
  return {"load_addin", "unload_addin", "new", "open", "save", "close", "activate", "add_body", "add_component",
          "move_component", "hide_component", "select", "select_face", "clear_selection", "delete_feature",
          "rename_feature", "suppress_feature", "rebuild", "edit_feature", "answer_message_box",
          "answer_file_dialog", "answer_color", "command", "expect_state", "set_check", "set_number", "select_item",
          "press", "tab", "accept", "cancel", "help", "mouse_move", "click", "mouse_button", "key", "char", "frame", "idle",
          "write_png", "set_units", "set_preference", "expect_feature", "expect_page", "expect_no_page",
          "expect_notification", "section_view", "resize_view", "new_view", "expect_file", "sketch", "exit_sketch",
          "sketch_point", "sketch_line", "sketch_arc", "sketch_circle", "sketch_spline", "select_sketch",
          "expect_sketch_point", "sketch_info", "ref_plane", "expect_ref_plane"};
}

namespace {
// The readers throw std::invalid_argument naming the key and know nothing of the step; Run adds
// the step's number and action.
std::string Str(const json& s, const char* key) {
  if (!s.contains(key)) throw std::invalid_argument(std::string("missing \"") + key + "\"");
  if (!s.at(key).is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be text");
  return s.at(key).get<std::string>();
}
double Num(const json& s, const char* key) {
  if (!s.contains(key)) throw std::invalid_argument(std::string("missing \"") + key + "\"");
  if (!s.at(key).is_number()) throw std::invalid_argument(std::string("\"") + key + "\" must be a number");
  return s.at(key).get<double>();
}
int Int(const json& s, const char* key) {
  double v = Num(s, key);
  // The cast drops the fraction, so the comparison fails for 2.5, while 2 and 2.0 both pass and
  // give 2.
  if (v != static_cast<int>(v)) throw std::invalid_argument(std::string("\"") + key + "\" must be a whole number");
  return static_cast<int>(v);
}
bool Bool(const json& s, const char* key, bool fallback) {
  // The fallback covers a missing key alone. A value of another type, such as 1 or null, is an
  // error and does not count as true or false.
  if (!s.contains(key)) return fallback;
  if (!s.at(key).is_boolean()) throw std::invalid_argument(std::string("\"") + key + "\" must be true or false");
  return s.at(key).get<bool>();
}
int DocType(const std::string& t) {
  if (t == "part") return host::kDocPart;
  if (t == "assembly") return host::kDocAssembly;
  if (t == "drawing") return host::kDocDrawing;
  throw std::invalid_argument("unknown document type \"" + t + "\" (part, assembly or drawing)");
}
int Button(const json& s) {
  std::string b = s.contains("button") ? Str(s, "button") : "left";
  if (b == "left") return 0;
  if (b == "right") return 1;
  if (b == "middle") return 2;
  throw std::invalid_argument("unknown button \"" + b + "\" (left, right or middle)");
}
Vec3 PointOf(const json& s, const char* key) {
  if (!s.contains(key)) throw std::invalid_argument(std::string("missing \"") + key + "\"");
  const json& v = s.at(key);
  if (!v.is_array() || v.size() < 2 || v.size() > 3)
    throw std::invalid_argument(std::string("\"") + key + "\" must be [x, y] or [x, y, z]");
  // Starting from zero lets a 2D point leave out z: [3, 4] becomes (3, 4, 0).
  Vec3 p{0, 0, 0};
  for (size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_number()) throw std::invalid_argument(std::string("\"") + key + "\" must hold numbers");
    p[i] = v[i].get<double>();
  }
  return p;
}
std::string Num1(double v) {
  char b[32];
  // Writes up to six significant digits whatever the locale: 12.3456789 gives 12.3457 and 1e-9
  // gives 1e-09. to_chars adds no terminating zero, so the text is cut at the returned end
  // pointer.
  auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::general, 6);
  return std::string(b, r.ptr);
}
std::string Num3(const Vec3& p) { return "(" + Num1(p[0]) + ", " + Num1(p[1]) + ", " + Num1(p[2]) + ")"; }
// One line per sketch: its kind and its entities with their coordinates.
std::string SketchText(const Sketch& sk) {
  std::string t = std::string(sk.is3D ? "3D" : "2D") + " sketch: " + std::to_string(sk.points.size()) + " point(s), " +
                  std::to_string(sk.segments.size()) + " segment(s)";
  // Relies on the layout of SketchSegment::points: a line needs two points, an arc or circle has
  // its centre first, and a spline needs at least one point.
  for (size_t i = 0; i < sk.segments.size(); ++i) {
    const SketchSegment& g = *sk.segments[i];
    t += "\n    segment " + std::to_string(i) + ": ";
    if (g.type == host::kSegmentLine)
      t += "line " + Num3(g.points[0]->p) + " to " + Num3(g.points[1]->p);
    else if (g.type == host::kSegmentArc)
      t += (g.circle ? "circle about " : "arc about ") + Num3(g.points[0]->p) + ", radius " + Num1(g.radius);
    else
      t += "spline of " + std::to_string(g.points.size()) + " points from " + Num3(g.points.front()->p);
  }
  // The points that belong to no segment.
  for (size_t k = 0; k < sk.points.size(); ++k) {
    // Compares point objects, not coordinates: a separate point lying exactly on a line's end is
    // still listed, while the line's own end point is not.
    bool free = true;
    for (const auto& g : sk.segments)
      for (const auto& q : g->points) free = free && q.Get() != sk.points[k].Get();
    if (free) t += "\n    point " + std::to_string(k) + ": " + Num3(sk.points[k]->p);
  }
  return t;
}
Placement PlacementOf(const json& s) {
  // What the step leaves out keeps its default, and the scale stays 1 because it is not read. A
  // rotation is nine numbers, row by row; a shorter list makes the JSON library throw.
  Placement p;
  if (s.contains("translation")) p.translation = s.at("translation").get<Vec3>();
  if (s.contains("rotation")) p.rotation = s.at("rotation").get<std::array<double, 9>>();
  return p;
}
}  // namespace

std::filesystem::path ScriptRunner::PathOf(const json& step, const char* key) const {
  std::filesystem::path p = Str(step, key);
  // Checked before the base folder is joined on, since an empty path would otherwise turn into the
  // base folder itself. With base "scripts", "out/a.png" becomes "scripts/out/a.png", while an
  // absolute path is used as it stands.
  if (p.empty()) throw std::invalid_argument(std::string("\"") + key + "\" is empty");
  return p.is_relative() ? base_ / p : p;
}

Document* ScriptRunner::DocOf(const json& step) const {
  // A named document has to be open: a wrong name is an error and does not fall back to the active
  // document, so a step cannot act on another one by mistake.
  if (step.contains("document")) {
    auto* d = app_.FindDocument(Str(step, "document"));
    if (!d) throw std::invalid_argument("no open document \"" + Str(step, "document") + "\"");
    return d;
  }
  if (!app_.Active()) throw std::invalid_argument("no document is open");
  return app_.Active();
}

// Runs one step and returns a line saying what was done. Branches report failure by throwing, with
// invalid_argument mostly for a badly written step and runtime_error for an expectation that was
// not met or an action that failed.
std::string ScriptRunner::Step(const json& s) {
  const std::string action = Str(s, "do");
  if (action == "load_addin") {
    app_.LoadAddin(PathOf(s, "path"), Bool(s, "register", true));
    // An add-in that loads but refuses to connect does not fail the step; the answer is put in the
    // returned text, so a script can go on to test that case.
    return app_.AddinConnected() ? "add-in connected" : "add-in loaded, connect answered " + com::HResultText(app_.ConnectResult());
  }
  if (action == "unload_addin") { app_.UnloadAddin(); return "add-in unloaded"; }
  if (action == "new") {
    auto* d = app_.NewDocument(DocType(s.contains("type") ? Str(s, "type") : "part"), s.contains("title") ? Str(s, "title") : "");
    return "new document " + com::Utf16ToUtf8(d->GetTitle());
  }
  if (action == "open") { app_.OpenDocument(PathOf(s, "path")); return "opened " + PathOf(s, "path").string(); }
  if (action == "save") {
    auto* d = DocOf(s);
    // Without "path" an empty path is passed. The message reads the path from the document after
    // the call, so it shows the path the document has once saved.
    app_.SaveDocument(d, s.contains("path") ? PathOf(s, "path") : std::filesystem::path());
    return "saved " + d->path.string();
  }
  if (action == "close") { app_.CloseDocument(DocOf(s)); return "closed"; }
  if (action == "activate") { app_.Activate(DocOf(s)); return "activated"; }
  if (action == "add_body") {
    if (!s.contains("solids") || !s.at("solids").is_array()) throw std::invalid_argument("\"solids\" must be a list");
    std::vector<Solid> solids;
    for (auto& j : s.at("solids")) solids.push_back(SolidFromJson(j));
    app_.AddBody(DocOf(s), Str(s, "name"), solids);
    return "body " + Str(s, "name");
  }
  if (action == "add_component") {
    auto* part = app_.FindDocument(Str(s, "part"));
    if (!part) throw std::invalid_argument("no open document \"" + Str(s, "part") + "\"");
    app_.AddComponent(DocOf(s), part, s.contains("name") ? Str(s, "name") : "", PlacementOf(s),
                      s.contains("parent") ? Str(s, "parent") : "");
    return "component added";
  }
  // The placement is passed whole, not as a difference: a step with just a "translation" hands
  // over the identity rotation, not the component's present one.
  if (action == "move_component") { app_.MoveComponent(DocOf(s), Str(s, "name"), PlacementOf(s)); return "moved"; }
  if (action == "hide_component") { app_.SetComponentHidden(DocOf(s), Str(s, "name"), Bool(s, "hidden", true)); return "hidden"; }
  if (action == "ref_plane") {
    const Vec3 normal = s.at("normal").get<Vec3>();
    // Without an x axis, any direction across the normal.
    Vec3 x = s.contains("x_axis") ? s.at("x_axis").get<Vec3>() : Cross(normal, Vec3{0, 0, 1});
    // The first cross product vanishes when the normal runs along z. For (0, 0, 1) it is zero, and
    // crossing with y gives (-1, 0, 0). The limit applies to the squared length, so it catches
    // lengths below 1e-6. An axis the script gives itself is left alone.
    if (!s.contains("x_axis") && Dot(x, x) < 1e-12) x = Cross(normal, Vec3{0, 1, 0});
    app_.AddRefPlane(DocOf(s), Str(s, "name"), s.at("origin").get<Vec3>(), normal, x,
                     s.contains("size") ? Num(s, "size") : 1.0);
    return "reference plane " + Str(s, "name");
  }
  if (action == "expect_ref_plane") {
    RefPlane* p = app_.FindRefPlane(DocOf(s), Str(s, "name"));
    if (!p) throw std::runtime_error("no reference plane \"" + Str(s, "name") + "\"");
    const double tolerance = s.contains("tolerance") ? Num(s, "tolerance") : 1e-6;
    if (s.contains("normal")) {
      const Vec3 n = Normalize(s.at("normal").get<Vec3>());
      // Both vectors have unit length, so the dot product is the cosine of the angle between them.
      // The default tolerance of 1e-6 lets the normals differ by about 0.08 degrees. A normal
      // pointing the opposite way gives -1 and fails.
      if (Dot(n, p->normal) < 1 - tolerance) throw std::runtime_error("the plane's normal differs");
    }
    if (s.contains("through")) {
      // Signed distance along the normal: with origin (0, 0, 1) and normal (0, 0, 1), the point
      // (5, 5, 3) gives 2. Where the point lies within the plane does not matter.
      const double d = Dot(Sub(s.at("through").get<Vec3>(), p->origin), p->normal);
      if (std::fabs(d) > tolerance) throw std::runtime_error("the plane lies " + std::to_string(d) + " from the point");
    }
    return "reference plane " + Str(s, "name") + " as expected";
  }
  if (action == "select") { app_.SelectFeature(DocOf(s), Str(s, "feature"), Bool(s, "append", false)); return "selected"; }
  if (action == "select_face") { app_.SelectFace(DocOf(s), Str(s, "body"), Int(s, "face"), Bool(s, "append", false)); return "selected"; }
  if (action == "clear_selection") { app_.ClearSelection(DocOf(s)); return "selection cleared"; }
  if (action == "delete_feature") { app_.DeleteFeature(DocOf(s), Str(s, "name")); return "deleted"; }
  if (action == "rename_feature") { app_.RenameFeature(DocOf(s), Str(s, "name"), Str(s, "to")); return "renamed"; }
  if (action == "suppress_feature") { app_.SetFeatureSuppressed(DocOf(s), Str(s, "name"), Bool(s, "suppressed", true)); return "suppression set"; }
  if (action == "rebuild") { app_.Rebuild(DocOf(s)); return "rebuilt"; }
  if (action == "edit_feature") { app_.EditFeature(DocOf(s), Str(s, "name")); return "edited"; }
  if (action == "answer_message_box") {
    std::string a = Str(s, "answer");
    int code = a == "yes" ? win32::IDYES : a == "no" ? win32::IDNO : a == "ok" ? win32::IDOK : a == "cancel" ? win32::IDCANCEL : 0;
    // 0 can stand for an unmatched word because the Win32 button ids are not zero; IDOK, for
    // example, is 1.
    if (!code) throw std::invalid_argument("unknown answer \"" + a + "\" (yes, no, ok or cancel)");
    boxAnswers_.push_back(code);
    return "next message box answers " + a;
  }
  if (action == "answer_file_dialog") {
    std::vector<std::string> paths;
    // "paths" wins when both keys are present. With neither key, or with an empty list, the queued
    // answer holds no path, which stands for a cancelled dialog.
    if (s.contains("paths")) {
      if (!s.at("paths").is_array()) throw std::invalid_argument("\"paths\" must be a list");
      for (auto& p : s.at("paths")) {
        if (!p.is_string()) throw std::invalid_argument("\"paths\" must hold texts");
        std::filesystem::path q = p.get<std::string>();
        paths.push_back((q.is_relative() ? base_ / q : q).string());
      }
    } else if (s.contains("path")) {
      paths.push_back(PathOf(s, "path").string());
    }
    win32::sim::QueueFileDialogAnswer(paths);
    return paths.empty() ? "next file dialog is cancelled" : "next file dialog answers " + std::to_string(paths.size()) + " path(s)";
  }
  if (action == "answer_color") {
    auto rgb = s.at("rgb").get<std::array<int, 3>>();
    // The colour is captured by value because the handler runs after this step has returned. It is
    // a standing answer and not a queue: it serves each later colour chooser until another handler
    // is set. Each number is narrowed to a byte, so 0 to 255 pass unchanged.
    win32::sim::SetColorChooserHandler([rgb](const win32::ColorChooserCall&, win32::COLORREF& c) {
      c = win32::RGB(static_cast<win32::BYTE>(rgb[0]), static_cast<win32::BYTE>(rgb[1]), static_cast<win32::BYTE>(rgb[2]));
      return true;
    });
    return "colour chooser answers";
  }
  if (action == "command") {
    // Tests the returned code with com::Failed, so a success code other than S_OK does not fail
    // the step.
    HRESULT hr = app_.RunCommand(Str(s, "name"));
    if (com::Failed(hr)) throw std::runtime_error("command " + Str(s, "name") + " failed (" + com::HResultText(hr) + ")");
    return "command " + Str(s, "name");
  }
  if (action == "expect_state") {
    int st = app_.CommandState(Str(s, "name"));
    if (st != Int(s, "state"))
      throw std::runtime_error(Str(s, "name") + " answers " + std::to_string(st) + ", expected " + std::to_string(Int(s, "state")));
    return Str(s, "name") + " = " + std::to_string(st);
  }
  if (action == "set_check") { app_.SetCheckbox(Str(s, "control"), Bool(s, "value", true)); return "check box set"; }
  if (action == "set_number") { app_.SetNumber(Str(s, "control"), Num(s, "value")); return "number set"; }
  if (action == "select_item") { app_.SelectComboItem(Str(s, "control"), Int(s, "item")); return "item chosen"; }
  if (action == "press") { app_.PressButton(Str(s, "control")); return "pressed"; }
  if (action == "tab") { app_.ClickTab(Str(s, "caption")); return "tab clicked"; }
  if (action == "accept") { app_.ClosePage(true); return "page accepted"; }
  if (action == "cancel") { app_.ClosePage(false); return "page cancelled"; }
  if (action == "help") { app_.PageHelp(); return "help"; }
  if (action == "expect_page") {
    Page* p = app_.OpenPage();
    if (!p) throw std::runtime_error("no page is open");
    // Without "title" it is enough that some page is open; with it the page's title has to match
    // exactly.
    if (s.contains("title") && com::Utf16ToUtf8(p->title) != Str(s, "title"))
      throw std::runtime_error("the open page is \"" + com::Utf16ToUtf8(p->title) + "\"");
    return "page open";
  }
  if (action == "expect_no_page") {
    if (Page* p = app_.OpenPage()) throw std::runtime_error("page \"" + com::Utf16ToUtf8(p->title) + "\" is open");
    return "no page open";
  }
  if (action == "mouse_move") { app_.MouseMove(Int(s, "x"), Int(s, "y")); return "mouse moved"; }
  if (action == "click") { app_.Click(Button(s), Int(s, "x"), Int(s, "y")); return "clicked"; }
  if (action == "mouse_button") { app_.MouseButton(Button(s), Bool(s, "down", true), Int(s, "x"), Int(s, "y")); return "button"; }
  if (action == "key") {
    int vk = Int(s, "vk");
    bool down = Bool(s, "down", true);
    // The key state is set before the message goes out, so a handler that asks for the state while
    // treating the message finds it already up to date.
    win32::sim::SetKeyDown(vk, down);
    app_.SendViewMessage(down ? win32::WM_KEYDOWN : win32::WM_KEYUP, static_cast<std::uintptr_t>(vk), 0);
    return "key";
  }
  if (action == "char") { app_.SendViewMessage(win32::WM_CHAR, static_cast<std::uintptr_t>(Int(s, "code")), 0); return "char"; }
  if (action == "frame") {
    int n = s.contains("count") ? Int(s, "count") : 1;
    if (n < 1 || n > 10000) throw std::invalid_argument("\"count\" must be 1 to 10000");
    // Stops at the first frame that cannot be drawn, so the step fails even if earlier frames
    // succeeded.
    for (int i = 0; i < n; ++i)
      if (!app_.RunFrame()) throw std::runtime_error("the view cannot draw (no OpenGL context)");
    return std::to_string(n) + " frame(s)";
  }
  if (action == "idle") {
    int frames = 0;
    // Ends at the first round that redraws nothing. The limit of 100 rounds keeps a client that
    // asks for a new redraw in each frame from holding the script forever; reaching it is not an
    // error.
    for (int round = 0; round < 100; ++round) {  // a redraw asked for inside a frame runs too
      int n = app_.RunPendingRedraws();
      if (!n) break;
      frames += n;
    }
    return std::to_string(frames) + " frame(s) redrawn";
  }
  if (action == "write_png") {
    View* v = app_.ActiveViewOf();
    if (!v || !v->WritePng(PathOf(s, "path"))) throw std::runtime_error("cannot write " + PathOf(s, "path").string());
    return "wrote " + PathOf(s, "path").string();
  }
  if (action == "set_units") {
    int u = Int(s, "unit");
    if (u < 0 || u > 10) throw std::invalid_argument("unit codes run from 0 to 10");
    // Written straight into the document; no event is raised here.
    DocOf(s)->lengthUnit = u;
    return "units set";
  }
  if (action == "set_preference") { app_.preferences[Int(s, "id")] = Bool(s, "value", true); return "preference set"; }
  if (action == "expect_feature") {
    bool present = DocOf(s)->FindFeature(com::Utf8ToUtf16(Str(s, "name"))) != nullptr;
    // "present" defaults to true, so a step that should find the feature gone has to say
    // "present": false.
    if (present != Bool(s, "present", true))
      throw std::runtime_error("feature \"" + Str(s, "name") + "\" is " + (present ? "present" : "missing"));
    return "feature checked";
  }
  if (action == "expect_notification") {
    // The first notification with the title wins, in list order. The message text is returned and
    // not checked, so two notifications with one title cannot be told apart here.
    for (auto& n : app_.Notifications())
      if (com::Utf16ToUtf8(n.title) == Str(s, "title"))
        return "notification \"" + com::Utf16ToUtf8(n.title) + "\": " + com::Utf16ToUtf8(n.message);
    throw std::runtime_error("no notification titled \"" + Str(s, "title") + "\"");
  }
  if (action == "expect_file") {
    if (!std::filesystem::exists(PathOf(s, "path"))) throw std::runtime_error(PathOf(s, "path").string() + " does not exist");
    return "file exists";
  }
  if (action == "section_view") {
    View* v = app_.ActiveViewOf();
    if (!v) throw std::invalid_argument("no view");
    // The step replaces the earlier planes and does not add to them, so a step without "planes"
    // switches the section view off.
    v->sectionPlanes.clear();
    if (s.contains("planes"))
      for (auto& p : s.at("planes")) v->sectionPlanes.emplace_back(p.at("point").get<Vec3>(), p.at("normal").get<Vec3>());
    if (v->sectionPlanes.size() > 3) throw std::invalid_argument("at most three section planes");
    return "section view set";
  }
  if (action == "resize_view") {
    View* v = app_.ActiveViewOf();
    if (!v || !v->Resize(Int(s, "width"), Int(s, "height"))) throw std::runtime_error("cannot resize the view");
    return "view resized";
  }
  if (action == "new_view") {
    Document* d = DocOf(s);
    // The order of the events is part of what a client sees: the application announces the view
    // before it exists, the document reports it once it has been made, and the application's
    // closing event comes last.
    app_.RaiseAppEvent(host::app_event::ViewNew);
    app_.NewView(d);
    d->RaiseDocEvent(d->GetType() == host::kDocAssembly ? host::doc_event::AssemblyViewNew : host::doc_event::PartViewNew);
    app_.RaiseAppEvent(host::app_event::ViewNewPost);
    return "view added";
  }
  if (action == "sketch") {
    Sketch* sk = app_.EditSketchOnPlane(DocOf(s), Str(s, "plane"));
    (void)sk;
    return "editing a sketch on " + Str(s, "plane");
  }
  if (action == "exit_sketch") { app_.ExitSketch(DocOf(s)); return "sketch closed"; }
  if (action == "sketch_point") return "point " + std::to_string(app_.AddSketchPoint(DocOf(s), PointOf(s, "at")));
  if (action == "sketch_line")
    return "segment " + std::to_string(app_.AddSketchLine(DocOf(s), PointOf(s, "from"), PointOf(s, "to")));
  if (action == "sketch_arc")
    return "segment " + std::to_string(app_.AddSketchArc(DocOf(s), PointOf(s, "center"), PointOf(s, "start"), PointOf(s, "end")));
  if (action == "sketch_circle")
    return "segment " + std::to_string(app_.AddSketchCircle(DocOf(s), PointOf(s, "center"), Num(s, "radius")));
  if (action == "sketch_spline") {
    if (!s.contains("points") || !s.at("points").is_array()) throw std::invalid_argument("\"points\" must be a list");
    std::vector<Vec3> pts;
    // Each entry is wrapped in a small object because PointOf reads by key. Every point thus gets
    // the same checks as "at" or "from", though a message about a bad one names the key "p".
    for (size_t i = 0; i < s.at("points").size(); ++i) pts.push_back(PointOf(json{{"p", s.at("points")[i]}}, "p"));
    return "segment " + std::to_string(app_.AddSketchSpline(DocOf(s), pts));
  }
  if (action == "select_sketch") {
    bool append = Bool(s, "append", false);
    // "point" wins if the step gives both keys; without it "segment" has to be there.
    if (s.contains("point")) app_.SelectSketchPoint(DocOf(s), Int(s, "point"), append);
    else app_.SelectSketchSegment(DocOf(s), Int(s, "segment"), append);
    return "selected";
  }
  if (action == "expect_sketch_point") {
    // A point of the edited sketch: {"segment": i, "point": k} (k-th point of segment i) or
    // {"point": k} (the sketch's k-th point), expected "at" within "tolerance" (default 1e-9).
    Sketch* sk = app_.EditedSketch(DocOf(s));
    ComPtr<SketchPoint> p;
    int k = Int(s, "point");
    // With "segment", "point" counts within that segment; without it, within the sketch's own
    // list. Both count from 0 and are checked before the lookup.
    if (s.contains("segment")) {
      int i = Int(s, "segment");
      if (i < 0 || i >= static_cast<int>(sk->segments.size())) throw std::invalid_argument("no such segment");
      if (k < 0 || k >= static_cast<int>(sk->segments[size_t(i)]->points.size())) throw std::invalid_argument("no such point");
      p = sk->segments[size_t(i)]->points[size_t(k)];
    } else {
      if (k < 0 || k >= static_cast<int>(sk->points.size())) throw std::invalid_argument("no such point");
      p = sk->points[size_t(k)];
    }
    Vec3 want = PointOf(s, "at");
    double tol = s.contains("tolerance") ? Num(s, "tolerance") : 1e-9;
    Vec3 d = Sub(p->p, want);
    // Written as "not within" and not as "greater than", so a distance that is not a number fails
    // too. With the default tolerance, a point 1e-10 away passes and one 1e-8 away does not.
    if (!(std::sqrt(Dot(d, d)) <= tol)) throw std::runtime_error("the point is at " + Num3(p->p) + ", expected " + Num3(want));
    return "sketch point at " + Num3(p->p);
  }
  if (action == "sketch_info") return SketchText(*app_.EditedSketch(DocOf(s)));
  throw std::invalid_argument("unknown action \"" + action + "\"");
}

void ScriptRunner::Run(const json& script) {
  if (!script.is_object() || !script.contains("steps") || !script.at("steps").is_array())
    throw ScriptError(0, "", "a script is an object with a \"steps\" list");
  // Message boxes are answered from the queue the script fills, then "no"/"ok".
  win32::sim::SetMessageBoxHandler([this](const win32::MessageBoxCall&) {
    // Called from inside whichever step opens a box. Answers leave in the order they were queued:
    // after "yes" and then "no", the first box gets yes and the second gets no.
    if (boxAnswers_.empty()) return 0;
    int a = boxAnswers_.front();
    boxAnswers_.erase(boxAnswers_.begin());
    return a;
  });
  int index = 0;
  for (auto& step : script.at("steps")) {
    ++index;
    // Read before the step runs, so that an error can name the action. Anything but text under
    // "do" gives an empty name here, and Step then reports the bad key itself.
    std::string action = step.is_object() && step.contains("do") && step.at("do").is_string() ? step.at("do").get<std::string>() : "";
    if (!step.is_object()) throw ScriptError(index, "", "a step is an object with \"do\"");
    try {
      std::string what = Step(step);
      if (onStep) onStep(index, what);
    } catch (const ScriptError&) {
      // ScriptError is itself a std::exception, so without this earlier catch it would be wrapped
      // again below and carry two step prefixes.
      throw;
    } catch (const std::exception& e) {
      // Also catches what the JSON library throws, for example when "normal" is missing from a
      // ref_plane step.
      throw ScriptError(index, action, e.what());
    }
  }
  win32::sim::SetMessageBoxHandler(nullptr);
}

void ScriptRunner::RunFile(const std::filesystem::path& file) {
  // Binary mode hands the bytes to the parser without line-end translation.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ScriptError(0, "", "cannot open " + file.string());
  json j;
  try {
    j = json::parse(in);
  } catch (const std::exception& e) {
    throw ScriptError(0, "", file.string() + " is not JSON: " + e.what());
  }
  // Called outside the try block, so that a failing step is not reported as a file that is not
  // JSON.
  Run(j);
}

}  // namespace hostsim
