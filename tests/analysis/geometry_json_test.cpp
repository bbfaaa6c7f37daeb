#include <cmath>

#include "analysis/geometry_json.h"
#include "framework/log.h"
#include "viewer/gpu_pool.h"
#include "viewer/import_export.h"
#include "viewer/project_json.h"
#include "geometry_fixture.h"
#include "support/log_text.h"

namespace kelvane::test {
namespace {

using namespace LMX;
using nlohmann::json;

json Saved() {
    json root;
    EXPECT_TRUE(SaveGeometryJson(root));
    return root;
}

// Saves, clears the project and loads the text again.
void Reload() {
    const std::string text = Saved().dump();
    LMXProjectGeometry::Global().Clear();
    ASSERT_TRUE(LoadGeometryJson(text));
}

template <typename T>
T* Nth(size_t i) {
    const auto list = LMXProjectGeometry::Global().GetEntities();
    return i < list.size() ? dynamic_cast<T*>(list[i]) : nullptr;
}

TEST_F(GeometryTest, EveryStoredKindSurvivesSaveAndLoad) {
    auto& g = Geometry();
    g.AddEntity(eGeometryPoint)->SetPoint("Point1", {1, 2, 3}, {0, 1, 0}, 8, {1, 0, 0});
    g.AddEntity(eGeometryLine)->SetLine("Line1", {0, 0, 0}, {0, 3, 4}, 8, {0, 0.5f, 0});
    g.AddEntity(eGeometrySphere)->SetSphere("Sphere1", {{1, 1, 1}, 0.1f}, {0.25f, 0.5f, 1});
    g.AddEntity(eGeometryCylinder)->SetCylinder("Cyl1", {{0, 0, 0}, {0, 0, 2}, 0.3f}, {0, 1, 1});
    g.AddEntity(eGeometryPlane)->SetPlane("Plane1", {{0, 0, 1}, Normalize({0, 1, 1})}, 2.5f, {1, 1, 0});
    LMXGeometryEntity* axis = g.AddEntity(eGeometryAxis);
    axis->color = {0.2f, 0.4f, 0.6f};
    axis->SetAxis("Axis1", {5, 5, 5}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, 3);
    g.AddEntity(eGeometryCircle)->SetCircle("Circle1", {{2, 0, 0}, {1, 0, 0}, 0.75f}, {0.5f, 0.5f, 0.5f});
    g.PointNumber = 1, g.LineNumber = 2, g.PlaneNumber = 3, g.SphereNumber = 4, g.AxisNumber = 5, g.CircleNumber = 6,
    g.CylinderNumber = 7;

    const json root = Saved();
    const json& array = root.at("Geometry");
    ASSERT_EQ(array.size(), 8u);
    EXPECT_EQ(array[0], (json{{"PointNumber", 1}, {"LineNumber", 2}, {"PlaneNumber", 3}, {"SphereNumber", 4},
                              {"AxisNumber", 5}, {"CircleNumber", 6}, {"CylinderNumber", 7}}));
    // The float radius widened to double, as written.
    EXPECT_EQ(array[3].at("Radius").get<double>(), double(0.1f));
    EXPECT_EQ(array[3].at("GTType"), 3);
    EXPECT_TRUE(array[2].contains("LineStart") && array[4].contains("LineEnd"));
    EXPECT_FALSE(array[1].contains("LineStart"));
    EXPECT_TRUE(array[6].contains("Axis3"));
    EXPECT_EQ(array[5].at("Normal").at("y").get<double>(), double(Normalize({0, 1, 1}).y));
    for (const char* key : {"Name", "Radius", "GTType", "Center", "Normal", "Color"})
        for (size_t i = 1; i < array.size(); ++i) EXPECT_TRUE(array[i].contains(key)) << key << " " << i;

    const Vec3 firstAuto = FirstAutomaticColour();
    Reload();
    ASSERT_EQ(g.GetEntities().size(), 7u);
    EXPECT_EQ(g.CylinderNumber, 7);
    EXPECT_EQ(g.AxisNumber, 5);
    // Only the last one is selected.
    EXPECT_EQ(g.GetEntitiesBySelected(true), (std::vector<LMXGeometryEntity*>{g.GetEntities().back()}));
    EXPECT_EQ(g.selectionCounter, 1);

    auto* point = Nth<LMXPointGeometryEntity>(0);
    ASSERT_NE(point, nullptr);
    EXPECT_TRUE(point->center == (Vec3{1, 2, 3}));
    EXPECT_TRUE(point->normal == (Vec3{0, 1, 0}));
    EXPECT_TRUE(point->color == firstAuto);  // a new automatic colour, not the stored red
    EXPECT_EQ(point->display->pointSize, 3.0f);
    auto* line = Nth<LMXLineGeometryEntity>(1);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->lineEnd == (Vec3{0, 3, 4}));
    EXPECT_TRUE(line->color == (Vec3{0, 0.5f, 0}));
    EXPECT_EQ(line->display->lineWidth, 3.0f);
    EXPECT_EQ(Nth<LMXSphereGeometryEntity>(2)->radius, 0.1f);
    auto* cylinder = Nth<LMXCylinderGeometryEntity>(3);
    EXPECT_TRUE(cylinder->lineEnd == (Vec3{0, 0, 2}));
    EXPECT_EQ(cylinder->radius, 0.3f);
    auto* plane = Nth<LMXPlaneGeometryEntity>(4);
    EXPECT_EQ(plane->radius, 2.5f);
    EXPECT_NEAR(plane->rotation.m[7], Normalize({0, 1, 1}).y, 1e-6f);
    auto* reloadedAxis = Nth<LMXAxisGeometryEntity>(5);
    EXPECT_TRUE(reloadedAxis->color == (Vec3{0.2f, 0.4f, 0.6f}));
    EXPECT_TRUE(reloadedAxis->axes[1] == (Vec3{-1, 0, 0}));
    EXPECT_EQ(reloadedAxis->radius, 3.0f);
    auto* circle = Nth<LMXCircleGeometryEntity>(6);
    EXPECT_EQ(circle->radius, 0.75f);
    EXPECT_EQ(circle->name, "Circle1");
    // Saving and loading again changes nothing more (the plane keeps its size).
    Reload();
    EXPECT_EQ(Nth<LMXPlaneGeometryEntity>(4)->radius, 2.5f);
    EXPECT_EQ(Saved().at("Geometry")[5], array[5]);
}

TEST_F(GeometryTest, WhatLoadsWhileUploadsWaitIsBuiltAsTheyResume) {
    auto& g = Geometry();
    g.AddEntity(eGeometryPoint)->SetPoint("Point1", {1, 2, 3}, {0, 1, 0}, 8, {1, 0, 0});
    g.AddEntity(eGeometryPlane)->SetPlane("Plane1", {{0, 0, 1}, {0, 0, 1}}, 2.5f, {1, 1, 0});
    g.AddEntity(eGeometryAxis)->SetAxis("Axis1", {5, 5, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 3);
    g.AddEntity(eGeometrySphere)->SetSphere("Sphere1", {{1, 1, 1}, 0.1f}, {0.25f, 0.5f, 1});
    const std::string text = Saved().dump();
    g.Clear();

    auto slot = [](size_t i, int s) { return Nth<LMXGeometryEntity>(i)->display->gpu[size_t(s)]; };
    Vec3 pointColour;
    {
        UploadSuspension suspension;
        ASSERT_TRUE(LoadGeometryJson(text));
        ASSERT_EQ(g.GetEntities().size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_TRUE(slot(i, eSlotMesh) == nullptr || slot(i, eSlotMesh)->vertexCount == 0) << i;
        pointColour = Nth<LMXGeometryEntity>(0)->color;
        g.RemoveGeometryEntity(Nth<LMXGeometryEntity>(3));  // gone before the uploads resume
    }
    ASSERT_EQ(g.GetEntities().size(), 3u);
    // Each display as the set functions build it with uploads running: the point on top of
    // everything in its restored colour, the plane's faces, the axes as lines on top.
    ASSERT_NE(slot(0, eSlotMesh), nullptr);
    EXPECT_EQ(slot(0, eSlotMesh)->vertexCount, 1u);
    EXPECT_FALSE(slot(0, eSlotMesh)->depthTest);
    EXPECT_TRUE(Nth<LMXGeometryEntity>(0)->color == pointColour);
    ASSERT_NE(slot(1, eSlotMesh), nullptr);
    EXPECT_EQ(slot(1, eSlotMesh)->faceCount, Nth<LMXGeometryEntity>(1)->display->mesh.faces.size());
    EXPECT_GT(slot(1, eSlotMesh)->faceCount, 0u);
    ASSERT_NE(slot(2, eSlotMesh), nullptr);
    EXPECT_EQ(slot(2, eSlotMesh)->drawMode, eDrawLines);
    EXPECT_FALSE(slot(2, eSlotMesh)->depthTest);
}

TEST_F(GeometryTest, LoadingRefusesNothingToReadAndThrowsOnTextThatIsNotJson) {
    auto& g = Geometry();
    json root;
    EXPECT_FALSE(SaveGeometryJson(root));
    EXPECT_TRUE(root.is_null());
    g.AddEntity(eGeometrySphere)->SetSphere("S", {{0, 0, 0}, 1}, {1, 0, 0});
    EXPECT_FALSE(LoadGeometryJson(""));
    EXPECT_FALSE(LoadGeometryJson(R"({"Views": []})"));
    EXPECT_FALSE(LoadGeometryJson("[1, 2]"));
    EXPECT_EQ(g.GetEntities().size(), 1u);
    EXPECT_THROW(LoadGeometryJson("{\"Geometry\": [ "), json::parse_error);
    EXPECT_THROW(LoadGeometryJson(R"({"Geometry": {"a": 1}})"), json::type_error);
    EXPECT_THROW(LoadGeometryJson(R"(/* c */ {"Geometry": []})"), json::parse_error);
    EXPECT_TRUE(LoadGeometryJson(R"({"Geometry": []})"));
    EXPECT_EQ(g.GetEntities().size(), 1u);
}

TEST_F(GeometryTest, BadElementsAreSkippedAndTheRestLoad) {
    auto& g = Geometry();
    g.PlaneNumber = 9;
    const char* text = R"({"Geometry": [
        {"LineNumber": 4, "PlaneNumber": 2.7, "PointNumber": true},
        {"GTType": 2.9, "Name": "truncated to a line", "LineStart": {"x": 0, "y": 0, "z": 0},
         "LineEnd": {"x": 1, "y": 0, "z": 0}, "Color": {"x": 1, "y": 0, "z": 0}},
        {"GTType": true, "Name": "a point", "Center": {"x": 1, "y": 1, "z": 1}},
        {"GTType": "3", "Name": "kind of the wrong type"},
        {"GTType": 3, "Name": 17},
        {"GTType": 3, "Name": "null radius", "Radius": null},
        {"GTType": 8, "Name": "a polyline has no points stored"},
        {"GTType": 0}, {"GTType": 99}, {"Name": "no kind"}, 42, null,
        {"GTType": 4, "Name": "zero length", "Radius": 1, "LineStart": {"x": 2, "y": 2, "z": 2},
         "LineEnd": {"x": 2, "y": 2, "z": 2}},
        {"GTType": 3, "Name": "huge", "Radius": 1e300},
        {"GTType": 3, "Name": "kept", "Radius": 0.5}
    ]})";
    ASSERT_TRUE(LoadGeometryJson(text));
    std::vector<std::string> names;
    for (LMXGeometryEntity* e : g.GetEntities()) {
        names.push_back(e->name);
        EXPECT_NE(e->display, nullptr) << e->name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"truncated to a line", "a point", "zero length", "kept"}));
    EXPECT_EQ(g.GetEntities()[0]->kind, eGeometryLine);
    EXPECT_EQ(g.GetEntities()[1]->kind, eGeometryPoint);
    EXPECT_FALSE(std::isnan(g.GetEntities()[2]->normal.x));
    // Counters: converted, and missing ones read as 0.
    EXPECT_EQ(g.LineNumber, 4);
    EXPECT_EQ(g.PlaneNumber, 2);
    EXPECT_EQ(g.PointNumber, 1);
    EXPECT_EQ(g.SphereNumber, 0);

    // What cannot be stored is left out rather than written as null, and the rest still reloads.
    g.Clear();
    g.AddEntity(eGeometrySphere)->SetSphere("nan", {{std::nanf(""), 0, 0}, 1}, {1, 0, 0});
    g.AddEntity(eGeometryLine)->SetLine("flat", {1, 1, 1}, {1, 1, 1}, 1, {1, 0, 0});
    g.AddEntity(eGeometryMultiline)->SetMultiline("poly", {{0, 0, 0}, {1, 0, 0}}, 1, {1, 0, 0});
    const std::string saved = Saved().dump();
    EXPECT_EQ(saved.find("null"), std::string::npos);
    g.Clear();
    ASSERT_TRUE(LoadGeometryJson(saved));
    ASSERT_EQ(g.GetEntities().size(), 1u);
    EXPECT_EQ(g.GetEntities()[0]->name, "flat");
}

// A counter outside 0..2^31-1 is held at the nearer end, with a line in the log naming it.
TEST_F(GeometryTest, CountersOutOfRangeAreHeldAndSaySo) {
    struct Case {
        const char* value;
        int32_t read;
        bool logged;
    };
    const Case cases[] = {
        {"1e30", 2147483647, true},     {"-1e30", 0, true}, {"3000000000", 2147483647, true},
        {"-5", 0, true},                {"2147483647", 2147483647, false}, {"7.9", 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const size_t logged = LogText().size();
        const std::string text = std::string(R"({"Geometry": [{"PlaneNumber": )") + c.value +
                                 R"(}, {"GTType": 3, "Name": "kept", "Radius": 0.5}]})";
        ASSERT_TRUE(LoadGeometryJson(text));
        EXPECT_EQ(Geometry().PlaneNumber, c.read);
        EXPECT_EQ(LogText().substr(logged).find("Geometry counter 'PlaneNumber'") != std::string::npos, c.logged);
        EXPECT_EQ(Geometry().GetEntities().back()->name, "kept");
        Geometry().Clear();
    }
}

// A kind beyond 32 bits is no kind the file can mean: the element is skipped, naming the number as
// written, never read as the kind its low bits happen to give.
TEST_F(GeometryTest, KindsBeyondThirtyTwoBitsAreSkippedAndSaySo) {
    for (const char* kind : {"4294967297", "-4294967295", "9223372036854775809", "4294967301", "18446744073709551617",
                             "-9223372036854775808", "1e19"}) {
        SCOPED_TRACE(kind);
        const size_t logged = LogText().size();
        const std::string text = std::string(R"({"Geometry": [{}, {"GTType": )") + kind +
                                 R"(, "Name": "wrapped", "Radius": 0.5}, {"GTType": 3, "Name": "kept", "Radius": 0.5}]})";
        ASSERT_TRUE(LoadGeometryJson(text));
        ASSERT_EQ(Geometry().GetEntities().size(), 1u);
        EXPECT_EQ(Geometry().GetEntities()[0]->name, "kept");
        const std::string log = LogText().substr(logged);
        EXPECT_NE(log.find("Geometry element 1 skipped: kind "), std::string::npos) << log;
        EXPECT_NE(log.find("kind " + json::parse(kind).dump() + " cannot"), std::string::npos) << log;
        Geometry().Clear();
    }
}

// A project file read while a document's geometry is chosen goes to that geometry alone, its
// entities drawn with that document's key; the process-wide project keeps none of it.
TEST_F(GeometryTest, AFileIsReadIntoTheChosenGeometry) {
    LMXProjectGeometry own;
    int key = 0;
    own.shownWith = &key;
    {
        const DocumentGeometryScope chosen(&own);
        ASSERT_TRUE(LoadGeometryJson(R"({"Geometry": [{"PlaneNumber": 4},
            {"GTType": 5, "Name": "Plane1", "Radius": 1, "Normal": {"x": 0, "y": 0, "z": 1}}]})"));
        json root;
        ASSERT_TRUE(SaveGeometryJson(root));
        EXPECT_EQ(root["Geometry"].size(), 2u);
    }
    EXPECT_TRUE(Geometry().GetEntities().empty());
    EXPECT_EQ(Geometry().PlaneNumber, 0);
    ASSERT_EQ(own.GetEntities().size(), 1u);
    LMXGeometryEntity* plane = own.GetEntities()[0];
    EXPECT_EQ(own.PlaneNumber, 4);
    ASSERT_NE(plane->display, nullptr);
    EXPECT_EQ(plane->display->shownWith, &key);
    plane->Select();
    EXPECT_EQ(plane->selectionOrder, own.selectionCounter);
    EXPECT_EQ(Geometry().selectionCounter, 0);
}

TEST_F(GeometryTest, TheProjectFileHooksCarryTheGeometry) {
    Geometry().AddEntity(eGeometrySphere)->SetSphere("S", {{0, 0, 0}, 1}, {1, 0, 0});
    ASSERT_TRUE(GeometryJsonHook().write);
    ASSERT_TRUE(GeometryJsonHook().read);
    json root;
    ASSERT_TRUE(GeometryJsonHook().write(root));
    Geometry().Clear();
    ASSERT_TRUE(GeometryJsonHook().read(root.dump()));
    ASSERT_EQ(Geometry().GetEntities().size(), 1u);
    EXPECT_EQ(Geometry().GetEntities()[0]->name, "S");
}

}  // namespace
}  // namespace kelvane::test
