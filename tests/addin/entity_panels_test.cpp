// The entity lists drawn in the host's view: the add-in's frame shows their window over the
// view while the switch is on, and nothing of it while off.
#include <cmath>

#include "addin/entity_panels.h"
#include "addin/globals.h"
#include "addin_fixture.h"
#include "platform/host/host.h"

using namespace kelvane::test;

namespace {

using EntityPanelsTest = AddinTest;

bool IsBackground(const std::vector<std::uint8_t>& px, int w, int x, int y) {  // the host's clear colour
    const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
    return std::abs(px[i] - 209) <= 2 && std::abs(px[i + 1] - 217) <= 2 && std::abs(px[i + 2] - 230) <= 2;
}

int PanelPixels(hostsim::View* view) {
    int w = 0, h = 0;
    const std::vector<std::uint8_t> px = view->ReadPixels(&w, &h);
    int n = 0;
    for (int y = 30; y < h / 2; ++y)
        for (int x = 2; x < w / 5; ++x) n += IsBackground(px, w, x, y) ? 0 : 1;
    return n;
}

TEST_F(EntityPanelsTest, ListsDrawInTheViewWhileShown) {
    Connect();
    hostsim::Document* part = app->NewDocument(host::kDocPart, "P");
    hostsim::View* view = app->ActiveViewOf(part);
    ASSERT_TRUE(app->RunFrame(view));
    ASSERT_TRUE(app->RunFrame(view));
    const int hidden = PanelPixels(view);
    KLV::Globals().showEntityPanels = true;
    ASSERT_TRUE(app->RunFrame(view));
    ASSERT_TRUE(app->RunFrame(view));
    const int shown = PanelPixels(view);
    EXPECT_GT(shown, hidden + 1000);
    KLV::Globals().showEntityPanels = false;
    ASSERT_TRUE(app->RunFrame(view));
    EXPECT_EQ(PanelPixels(view), hidden);
}

}  // namespace
