// Geometry entities need the viewer's context for their display entities: the viewer fixture, with
// the geometry project emptied and the colour streams back at their start around each test.
#pragma once

#include "analysis/geometry_entity.h"
#include "framework/entity_colors.h"
#include "tests/viewer/viewer_fixture.h"

namespace kelvane::test {

class GeometryTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        LMX::ResetEntityColorsForTesting();
        // The hooks the library installs at load (a reset of the viewer's state drops them).
        LMX::InstallGeometryHooks();
    }
    void TearDown() override {
        LMX::LMXProjectGeometry::Global().Clear();
        ViewerTest::TearDown();
    }
    static LMX::LMXProjectGeometry& Geometry() { return LMX::LMXProjectGeometry::Global(); }
    // The first automatic colour of stream 1 after a restart (the stream is restarted again).
    static LMX::Vec3 FirstAutomaticColour() {
        LMX::ResetEntityColorStream(1);
        const LMX::Vec3 c = LMX::NextEntityColor(1);
        LMX::ResetEntityColorStream(1);
        return c;
    }
};

}  // namespace kelvane::test
