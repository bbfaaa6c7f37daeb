// The project text: display settings ("ProjectExtra") and saved camera views ("Cameras").
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "viewer/camera.h"
#include "viewer/entity.h"
#include "viewer/project.h"
#include "viewer/project_json.h"
#include "viewer/render.h"
#include "viewer/saved_views.h"
#include "support/log_text.h"

using namespace LMX;
using nlohmann::json;

namespace {

class ProjectJsonTest : public ::testing::Test {
protected:
    void SetUp() override { LMXRender::Instance().suspendUploads = true; }  // no GPU in these tests

    LMXEntity* Add(const std::string& name, bool pointCloud = false) {
        LMXMesh m;
        m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        if (!pointCloud) m.faces = {{0, 1, 2}};
        LMXEntity* e = project.AddEntity(eMainList, &m);
        e->SetName(name);
        return e;
    }

    LMXProject project;
};

TEST_F(ProjectJsonTest, WriteThenReadRestoresEveryField) {
    LMXEntity* a = Add("A");
    LMXEntity* b = Add("B", true);
    project.shaderMode = 4;
    project.drawMode = 3;
    a->type = eProfile;
    a->lineWidth = 2.5f;
    a->pointSize = 7.0f;
    a->color = {0.7f, 0.25f, 1.0f};
    a->shaderMode = 8;
    b->type = eProcess;
    b->shaderMode = 1;

    json root;
    ASSERT_TRUE(WriteProjectExtraJson(root, &project));
    const std::string text = root.dump();
    // Floats are stored as the double they convert to exactly; keys come in ascending order.
    EXPECT_NE(text.find("\"x\":0.699999988079071"), std::string::npos) << text;
    EXPECT_NE(text.find("\"type\":\"eProfile\""), std::string::npos) << text;
    EXPECT_LT(text.find("\"drawMode\""), text.find("\"entities\""));

    LMXProject other;
    LMXMesh m;
    m.vertices = {{0, 0, 0}};
    LMXEntity* a2 = other.AddEntity(eMainList, &m);
    a2->SetName("A");
    LMXEntity* b2 = other.AddEntity(eMainList, &m);
    b2->SetName("B");
    ASSERT_TRUE(ReadProjectExtraJson(text, &other));
    EXPECT_EQ(other.shaderMode, 4);
    EXPECT_EQ(other.drawMode, 3);
    EXPECT_EQ(a2->type, eProfile);
    EXPECT_TRUE(a2->onTop);
    EXPECT_EQ(a2->lineWidth, 2.5f);
    EXPECT_EQ(a2->pointSize, 7.0f);
    EXPECT_EQ(a2->color.x, 0.7f);
    EXPECT_EQ(a2->color.y, 0.25f);
    EXPECT_EQ(a2->shaderMode, 8);  // the entity's own mode wins over the project's
    EXPECT_EQ(b2->type, eProcess);
    EXPECT_EQ(b2->shaderMode, 1);
}

TEST_F(ProjectJsonTest, UnnamedEntitiesAndRepeatedNames) {
    Add("x")->mesh.name.clear();
    Add("y")->mesh.name.clear();
    json root;
    ASSERT_TRUE(WriteProjectExtraJson(root, &project));
    EXPECT_EQ(root["ProjectExtra"], (json{{"drawMode", 0}, {"shaderMode", 0}}));
    EXPECT_FALSE(WriteProjectExtraJson(root, nullptr));

    // A repeated name: the later entity's record is written; reading applies to the first.
    LMXEntity* first = Add("Same");
    LMXEntity* second = Add("Other");
    second->mesh.name = "Same";  // bypass the numbering
    second->lineWidth = 9;
    json entities;
    ASSERT_TRUE(WriteEntitiesJson(entities, {first, second, nullptr}));
    EXPECT_EQ(entities["Same"]["lineWidth"], 9.0);
    ASSERT_TRUE(ReadEntitiesJson(R"({"Same": {"pointSize": 4}})", &project));
    EXPECT_EQ(first->pointSize, 4.0f);
    EXPECT_EQ(second->pointSize, 1.0f);
}

TEST_F(ProjectJsonTest, ModesAppliedOnlyInRange) {
    struct Case {
        const char* text;
        bool result;
        int shaderMode, drawMode;
    };
    const Case cases[] = {
        {R"({"ProjectExtra": {"shaderMode": 9, "drawMode": 3}})", true, 9, 3},
        {R"({"ProjectExtra": {"shaderMode": 10, "drawMode": 4}})", false, 1, 2},
        {R"({"ProjectExtra": {"shaderMode": 2.0, "drawMode": -1}})", false, 1, 2},
        {R"({"ProjectExtra": {"entities": {"Nobody": {}}}})", false, 1, 2},
        {R"({"ProjectExtra": 5})", false, 1, 2},
        {R"({"Other": {}})", false, 1, 2},
        {R"([1, 2])", false, 1, 2},
        {"{not json", false, 1, 2},
        {"", false, 1, 2},
    };
    for (const Case& c : cases) {
        project.shaderMode = 1;
        project.drawMode = 2;
        EXPECT_EQ(ReadProjectExtraJson(c.text, &project), c.result) << c.text;
        EXPECT_EQ(project.shaderMode, c.shaderMode) << c.text;
        EXPECT_EQ(project.drawMode, c.drawMode) << c.text;
    }
}

TEST_F(ProjectJsonTest, EntityRecordTypesAndWrongKinds) {
    LMXEntity* a = Add("A");
    a->type = eProcess;
    ASSERT_TRUE(ReadEntitiesJson(R"({"A": {"type": "eSomething"}})", &project));
    EXPECT_EQ(a->type, ePrimary);
    a->type = eSystem;
    ASSERT_TRUE(ReadEntitiesJson(R"({"A": {"type": 3, "color": "red"}})", &project));
    EXPECT_EQ(a->type, eSystem);  // a type that is not a string is ignored, as is a colour that is no colour
    // A member that matched but is not a record still counts.
    EXPECT_TRUE(ReadEntitiesJson(R"({"A": 1})", &project));
    // A wrongly typed number is the library's type error; what came before it stays applied.
    EXPECT_THROW(ReadProjectExtraJson(R"({"ProjectExtra": {"drawMode": 1, "entities": {"A": {"lineWidth": "x"}}}})",
                                      &project),
                 json::type_error);
    EXPECT_EQ(project.drawMode, 1);
}

// Numbers a record cannot hold are not applied, each with a line in the log; the rest of the record
// and the records after it are.
TEST_F(ProjectJsonTest, EntityNumbersOutOfRangeAreNotApplied) {
    struct Case {
        const char* record;
        const char* logged;  // in the log line
    };
    const Case cases[] = {
        {R"({"shaderMode": 1e30, "lineWidth": 4})", "mesh 'A' shaderMode 1e+30"},
        {R"({"shaderMode": -1, "lineWidth": 4})", "mesh 'A' shaderMode -1"},
        {R"({"shaderMode": 10, "lineWidth": 4})", "mesh 'A' shaderMode 10"},
        {R"({"shaderMode": 2.5, "lineWidth": 4})", "mesh 'A' shaderMode 2.5"},
        {R"({"lineWidth": 1e300, "shaderMode": 3})", "mesh 'A' lineWidth 1e+300"},
        {R"({"lineWidth": -2, "shaderMode": 3})", "mesh 'A' lineWidth -2"},
        {R"({"pointSize": 1e39, "shaderMode": 3})", "mesh 'A' pointSize 1e+39"},
        {R"({"color": {"x": 1e300, "y": 0, "z": 0}, "shaderMode": 3})", "mesh 'A' color"},
    };
    LMXEntity* a = Add("A");
    LMXEntity* b = Add("B");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        a->SetShaderMode(1);
        a->lineWidth = a->pointSize = 1.0f;
        a->color = {0.5f, 0.5f, 0.5f};
        b->lineWidth = 1.0f;
        const size_t logged = kelvane::test::LogText().size();
        const std::string text = std::string(R"({"ProjectExtra": {"entities": {"A": )") + c.record +
                                 R"(, "B": {"lineWidth": 6}}}})";
        ASSERT_TRUE(ReadProjectExtraJson(text, &project));
        EXPECT_NE(kelvane::test::LogText().substr(logged).find(c.logged), std::string::npos);
        const bool modeGiven = std::string(c.record).find("\"shaderMode\": 3") != std::string::npos;
        EXPECT_EQ(a->shaderMode, modeGiven ? 3 : 1);
        EXPECT_EQ(a->lineWidth, modeGiven ? 1.0f : 4.0f);
        EXPECT_EQ(a->pointSize, 1.0f);
        EXPECT_EQ(a->color, (Vec3{0.5f, 0.5f, 0.5f}));
        EXPECT_EQ(b->lineWidth, 6.0f);  // the next record is read
    }
}

class SavedViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        LMXCamera::Instance().Reset();
        LMXProjectView::Global().ResetForTesting();
    }
    static Mat4 Translation(float x, float y, float z) {
        Mat4 m;
        m[12] = x;
        m[13] = y;
        m[14] = z;
        return m;
    }
};

TEST_F(SavedViewsTest, NothingWrittenWithoutViews) {
    json root = json::object();
    EXPECT_FALSE(WriteCameraViewsJson(root));
    EXPECT_FALSE(root.contains("Cameras"));
}

TEST_F(SavedViewsTest, WriteAndReadBackWithoutMovingTheCamera) {
    LMXProjectView& views = LMXProjectView::Global();
    LMXViewEntity* a = views.AddView();
    a->name = "A";
    a->centerTranslation = Translation(1, 2, 3);
    a->translation = Translation(0, 0, -5);
    a->rotation = {0, 0.5f, 0, 0.8660254f};
    a->objectSize = 4.5f;
    LMXViewEntity* b = views.AddView();
    b->name = "B";
    views.viewCounter = 7;
    json root;
    ASSERT_TRUE(WriteCameraViewsJson(root));
    ASSERT_EQ(root["Cameras"].size(), 3u);
    EXPECT_EQ(root["Cameras"][0], (json{{"mCameraViewCounter", 7}}));
    EXPECT_EQ(root["Cameras"][1]["mName"], "A");
    const std::string text = root.dump();

    views.ResetForTesting();
    Mat4 c0, t0;
    Quat r0;
    float s0;
    LMXCamera::Instance().GetState(c0, t0, r0, s0);
    ASSERT_TRUE(ReadCameraViewsJson(text));
    const auto list = views.GetEntities();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->name, "A");
    EXPECT_EQ(list[1]->name, "B");
    EXPECT_EQ(list[0]->centerTranslation[13], 2.0f);
    EXPECT_EQ(list[0]->translation[14], -5.0f);
    EXPECT_EQ(list[0]->rotation, (Quat{0, 0.5f, 0, 0.8660254f}));
    EXPECT_EQ(list[0]->objectSize, 4.5f);
    EXPECT_EQ(views.viewCounter, 7u);

    Mat4 c1, t1;
    Quat r1;
    float s1;
    LMXCamera::Instance().GetState(c1, t1, r1, s1);
    EXPECT_EQ(c1[12], c0[12]);
    EXPECT_EQ(t1[14], t0[14]);
    EXPECT_EQ(s1, s0);

    // Activating a view moves the camera to its four values.
    list[0]->Activate();
    LMXCamera::Instance().GetState(c1, t1, r1, s1);
    EXPECT_EQ(c1[12], 1.0f);
    EXPECT_EQ(t1[14], -5.0f);
    EXPECT_EQ(r1, list[0]->rotation);
    EXPECT_EQ(s1, 4.5f);
}

TEST_F(SavedViewsTest, ReadingPartialAndBadTexts) {
    LMXProjectView& views = LMXProjectView::Global();
    EXPECT_FALSE(ReadCameraViewsJson(""));
    EXPECT_FALSE(ReadCameraViewsJson(R"({"Other": 1})"));
    EXPECT_FALSE(ReadCameraViewsJson("[]"));
    EXPECT_EQ(views.GetEntities().size(), 0u);

    // Only the counter: no view, counter set.
    ASSERT_TRUE(ReadCameraViewsJson(R"({"Cameras": [{"mCameraViewCounter": 12}]})"));
    EXPECT_EQ(views.GetEntities().size(), 0u);
    EXPECT_EQ(views.viewCounter, 12u);

    // Missing members: empty name (not "Camera n"), size 0, rotation zero, matrices as captured.
    Mat4 c0, t0;
    Quat r0;
    float s0;
    LMXCamera::Instance().GetState(c0, t0, r0, s0);
    ASSERT_TRUE(ReadCameraViewsJson(R"({"Cameras": [{}, {"mTranslation": 3}]})"));
    ASSERT_EQ(views.GetEntities().size(), 1u);
    const LMXViewEntity* v = views.GetEntities()[0];
    EXPECT_EQ(v->name, "");
    EXPECT_EQ(v->objectSize, 0.0f);
    EXPECT_EQ(v->rotation, (Quat{0, 0, 0, 0}));
    EXPECT_EQ(v->translation[14], t0[14]);
    EXPECT_EQ(views.viewCounter, 0u);

    // Errors reach the caller with the views read so far kept.
    EXPECT_THROW(ReadCameraViewsJson("{broken"), json::parse_error);
    EXPECT_THROW(ReadCameraViewsJson(R"({"Cameras": {"a": 1}})"), json::type_error);
    EXPECT_THROW(ReadCameraViewsJson(R"({"Cameras": [{}, {"mName": "ok"}, {"mName": 5}]})"), json::type_error);
    EXPECT_EQ(views.GetEntities().size(), 3u);
    EXPECT_EQ(views.GetEntities()[1]->name, "ok");
}

// A number a view cannot hold is read as a missing one, with a line in the log; the rest of the
// view and the views after it are read.
TEST_F(SavedViewsTest, NumbersOutOfRangeAreReadAsMissingAndSaySo) {
    struct Case {
        const char* counter;
        const char* view;
        const char* logged;
        uint64_t counterRead;  // kFallback: the counter as the views read left it
        float size;
    };
    constexpr uint64_t kFallback = ~uint64_t(0);
    const Case cases[] = {
        {"1e30", R"({"mName": "Front", "mObjectSize": 2})", "view counter 1e+30", kFallback, 2},
        {"-3", R"({"mName": "Front", "mObjectSize": 2})", "view counter -3", kFallback, 2},
        {"2.0", R"({"mName": "Front", "mObjectSize": 1e300})", "'Front': object size 1e+300", 2, 0},
        {"2", R"({"mName": "Front", "mObjectSize": -1e39})", "'Front': object size -1e+39", 2, 0},
        {"2", R"({"mName": "Front", "mObjectSize": 2, "mRotation": {"x": 1e300, "y": 0, "z": 0, "w": 1}})",
         "'Front': mRotation holds numbers out of range", 2, 2},
        {"2", R"({"mName": "Front", "mObjectSize": 2, "mTranslation": {"m": "1 0 0 0\n0 1 0 0\n0 0 1 1e300\n0 0 0 1"}})",
         "'Front': mTranslation holds numbers out of range", 2, 2},
    };
    Mat4 c0, t0;
    Quat r0;
    float s0;
    LMXCamera::Instance().GetState(c0, t0, r0, s0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        LMXProjectView views;
        const size_t logged = kelvane::test::LogText().size();
        const std::string text = std::string(R"({"Cameras": [{"mCameraViewCounter": )") + c.counter + "}, " + c.view +
                                 R"(, {"mName": "Top", "mObjectSize": 3}]})";
        ASSERT_TRUE(ReadCameraViewsJson(text, views));
        EXPECT_NE(kelvane::test::LogText().substr(logged).find(c.logged), std::string::npos);
        ASSERT_EQ(views.GetEntities().size(), 2u);
        const LMXViewEntity* front = views.GetEntities()[0];
        EXPECT_EQ(front->name, "Front");
        EXPECT_EQ(front->objectSize, c.size);
        EXPECT_TRUE(IsFinite(front->rotation) && IsFinite(front->translation) && IsFinite(front->centerTranslation));
        EXPECT_EQ(front->translation[14], t0[14]);
        EXPECT_EQ(views.GetEntities()[1]->objectSize, 3.0f);
        EXPECT_EQ(views.viewCounter, c.counterRead == kFallback ? 2u : c.counterRead);
    }
}

TEST_F(SavedViewsTest, AddViewNamesByCounterAndDefaultViewSettings) {
    LMXProjectView& views = LMXProjectView::Global();
    views.viewCounter = 3;
    EXPECT_EQ(views.AddView()->name, "Camera 3");
    EXPECT_EQ(views.AddView()->name, "Camera 4");
    EXPECT_EQ(views.name, "Views");
}

}  // namespace
