// Clicking in the simulated host's view at a world point: the view's camera gives the pixel, the
// press and the release each run a frame (the add-in picks in the frame after a button event).
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "framework/math.h"
#include "hostsim/application.h"
#include "mesh_page_helpers.h"

namespace kelvane::test {

class ViewPickTest : public MeshPageTest {
protected:
    // The camera looks along `direction` at `target` from `distance` (up: `up`).
    void LookAt(LMX::Vec3 target, LMX::Vec3 direction, LMX::Vec3 up, double distance) {
        hostsim::View* v = app->ActiveViewOf();
        ASSERT_NE(v, nullptr);
        v->camera.target = {target.x, target.y, target.z};
        v->camera.direction = {direction.x, direction.y, direction.z};
        v->camera.up = {up.x, up.y, up.z};
        v->camera.distance = distance;
        ASSERT_TRUE(app->RunFrame());
    }
    // The view pixel (from the top left) that shows the world point.
    std::pair<int, int> PixelOf(LMX::Vec3 p) {
        hostsim::View* v = app->ActiveViewOf();
        const double w = app->viewWidth, h = app->viewHeight;
        const auto mv = v->camera.ModelView();
        const auto pr = v->camera.Projection(w / h);
        double eye[4], clip[4];
        const double in[4] = {p.x, p.y, p.z, 1.0};
        for (int r = 0; r < 4; ++r) {
            eye[r] = 0;
            for (int c = 0; c < 4; ++c) eye[r] += double(mv[size_t(c * 4 + r)]) * in[c];
        }
        for (int r = 0; r < 4; ++r) {
            clip[r] = 0;
            for (int c = 0; c < 4; ++c) clip[r] += double(pr[size_t(c * 4 + r)]) * eye[c];
        }
        const double x = clip[0] / clip[3], y = clip[1] / clip[3];
        return {int(std::floor((x + 1) * 0.5 * w)), int(std::floor((1 - y) * 0.5 * h))};
    }
    // A left click at the pixel of the world point, each button event followed by its frame.
    void ClickAt(LMX::Vec3 p, int button = 0) {
        const auto [x, y] = PixelOf(p);
        ClickPixel(x, y, button);
    }
    void ClickPixel(int x, int y, int button = 0) {
        app->MouseButton(button, true, x, y);
        ASSERT_TRUE(app->RunFrame());
        app->MouseButton(button, false, x, y);
        ASSERT_TRUE(app->RunFrame());
    }
    // The document's 3D sketches.
    static std::vector<hostsim::Sketch*> Sketches3D(hostsim::Document* doc) {
        std::vector<hostsim::Sketch*> out;
        for (auto& f : doc->features)
            if (f->typeName == u"3DProfileFeature")
                if (auto s = com::ComPtr<host::ISketch>::QueryFrom(f->specific.Get()))
                    out.push_back(static_cast<hostsim::Sketch*>(s.Get()));
        return out;
    }
    // The reference planes the document gained beyond the three default planes.
    static std::vector<hostsim::RefPlane*> NewPlanes(hostsim::Document* doc) {
        std::vector<hostsim::RefPlane*> out;
        for (auto& f : doc->features) {
            if (f->typeName != u"RefPlane") continue;
            const std::string name = com::Utf16ToUtf8(f->name);
            if (name == "Front Plane" || name == "Top Plane" || name == "Right Plane") continue;
            if (auto p = com::ComPtr<host::IRefPlane>::QueryFrom(f->specific.Get()))
                out.push_back(static_cast<hostsim::RefPlane*>(p.Get()));
        }
        return out;
    }
    // Runs the frames the pages' redraw requests ask for.
    void Idle() {
        for (int i = 0; i < 10 && app->RunPendingRedraws() > 0; ++i) {
        }
    }
};

}  // namespace kelvane::test
