/*
 * Drives a JSON-backed settings store and a registry of named load and save callbacks through
 * files in a temporary folder. The usual path is Load, which merges the file into the store's
 * document, then Bind, which copies the stored value into a variable or records the variable's
 * value when the key is absent, then Save, which writes the bound variables' current values back
 * over the document and to disk. Expected values depend on that order, so moving a Bind before a
 * Load changes the result. The section registry and the store behind Instance() are shared by the
 * whole process, so tests that use them reset them when done.
 */
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "framework/settings.h"
#include "framework/settings_sections.h"
#include "support/temp_dir.h"

using namespace LMX;
using kelvane::test::ReadFileText;
using kelvane::test::WriteFileText;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class SettingsStoreTest : public kelvane::test::TempDirTest {
protected:
    // Load receives only the folder, so the test file must carry the name the store looks for by
    // default.
    fs::path SettingsFile() const { return tempDir() / SettingsStore::kFrameworkFileName; }
    // A store that has loaded the given file text from the test folder.
    bool LoadText(const std::string& text) {
        // This replaces the file but not the store: document and bindings from earlier calls stay,
        // which the merge and damage tests rely on when they load repeatedly.
        WriteFileText(SettingsFile(), text);
        return store.Load(tempDir().string());
    }
    // GoogleTest builds a new fixture for each test, so each starts with an unbound store.
    // Bindings refer to locals of the test body, so a Save must happen before that body returns.
    SettingsStore store;
};

// A missing file makes Load return false, but the folder is still remembered; otherwise the Save
// further down would have nowhere to write.
TEST_F(SettingsStoreTest, MissingFileRecordsDefaultsAndSaveWritesThemIndentedByFour) {
    float pointSize = 2.0f;
    EXPECT_FALSE(store.Load(tempDir().string()));
    store.Bind(pointSize, "Render_PointSize");
    EXPECT_EQ(pointSize, 2.0f);
    EXPECT_EQ(store.GetDocument(), json({{"Render_PointSize", 2.0}}));

    bool flag = true;
    std::string name = "x";
    store.Bind(flag, "B_Flag");
    store.Bind(name, "A_Name");
    // Changed after Bind on purpose: Save reads the variable itself, so the file holds 0.5 and not
    // the 2.0 recorded earlier. Both values are exact in binary, so the text comparison sees no
    // rounding digits.
    pointSize = 0.5f;
    ASSERT_TRUE(store.Save());
    // Keys sorted by bytes, four-space indentation, one closing line end.
    EXPECT_EQ(ReadFileText(SettingsFile()),
              "{\n    \"A_Name\": \"x\",\n    \"B_Flag\": true,\n    \"Render_PointSize\": 0.5\n}\n");
}

TEST_F(SettingsStoreTest, ScalarConversionRules) {
    ASSERT_TRUE(LoadText(R"({
        "Render_PointSize": true, "D_Bool": true, "I_Bool": true, "U8_Bool": false, "U_Bool": true,
        "I64_Bool": true, "S_Bool": true, "B_Int": 1,
        "I_Float": -3.7, "U8_Float": 255.9, "I64_Float": 2.5, "U_Float": -0.5,
        "U8_Big": 300, "U_Neg": -1, "I_Huge": 1e20, "I_Big": 2147483648, "U_Max": 4294967295,
        "I64_Max": 9223372036854775807, "I64_Big": 18446744073709551615, "F_Huge": 1e39,
        "I_Text": "5", "D_Int": 7, "S_Text": "abc"
    })"));

    // The starting values (9, 4.0, 6.0, "keep") differ from what a conversion would produce, so
    // finding one unchanged later proves that the file's value was refused.
    float pointSize = 2.0f;
    double dBool = 4.0, dInt = 0;
    int32_t iBool = 9, iFloat = 9, iHuge = 9, iBig = 9, iText = 9;
    uint8_t u8Bool = 9, u8Float = 9, u8Big = 9;
    uint32_t uBool = 9, uFloat = 9, uNeg = 9, uMax = 9;
    int64_t i64Bool = 9, i64Float = 9, i64Max = 9, i64Big = 9;
    bool bInt = false;
    float fHuge = 6.0f;
    std::string sBool = "keep", sText;
    store.Bind(pointSize, "Render_PointSize");
    store.Bind(dBool, "D_Bool");
    store.Bind(iBool, "I_Bool");
    store.Bind(u8Bool, "U8_Bool");
    store.Bind(uBool, "U_Bool");
    store.Bind(i64Bool, "I64_Bool");
    store.Bind(sBool, "S_Bool");
    store.Bind(bInt, "B_Int");
    store.Bind(iFloat, "I_Float");
    store.Bind(u8Float, "U8_Float");
    store.Bind(i64Float, "I64_Float");
    store.Bind(uFloat, "U_Float");
    store.Bind(u8Big, "U8_Big");
    store.Bind(uNeg, "U_Neg");
    store.Bind(iHuge, "I_Huge");
    store.Bind(iBig, "I_Big");
    store.Bind(uMax, "U_Max");
    store.Bind(i64Max, "I64_Max");
    store.Bind(i64Big, "I64_Big");
    store.Bind(fHuge, "F_Huge");
    store.Bind(iText, "I_Text");
    store.Bind(dInt, "D_Int");
    store.Bind(sText, "S_Text");

    // Booleans convert for uint8, int32, uint32 and float; not for int64, double or string.
    EXPECT_EQ(pointSize, 1.0f);
    EXPECT_EQ(dBool, 4.0);
    EXPECT_EQ(iBool, 1);
    EXPECT_EQ(u8Bool, 0);
    EXPECT_EQ(uBool, 1u);
    EXPECT_EQ(i64Bool, 9);
    EXPECT_EQ(sBool, "keep");
    EXPECT_FALSE(bInt);  // a number is not a boolean
    // Floating numbers truncate toward zero.
    EXPECT_EQ(iFloat, -3);
    // Truncation decides the range: 255.9 is above the uint8 maximum but becomes 255 and is
    // accepted, just as -0.5 becomes 0 for the unsigned variable below.
    EXPECT_EQ(u8Float, 255);
    EXPECT_EQ(i64Float, 2);
    EXPECT_EQ(uFloat, 0u);
    // Out of range for the variable: the default stays.
    EXPECT_EQ(u8Big, 9);
    EXPECT_EQ(uNeg, 9u);
    EXPECT_EQ(iHuge, 9);
    // 2147483648 is one more than an int32 can hold. It is refused rather than wrapped to a
    // negative number, as 300 is not wrapped to 44 for the uint8 above.
    EXPECT_EQ(iBig, 9);
    EXPECT_EQ(i64Big, 9);
    // 1e39 is beyond the largest float, about 3.4e38, and must not turn into infinity.
    EXPECT_EQ(fHuge, 6.0f);
    // The largest uint32 and int64 values still pass, so the upper limits are inclusive.
    EXPECT_EQ(uMax, 4294967295u);
    EXPECT_EQ(i64Max, INT64_MAX);
    // Text is not parsed as a number, even when it reads "5".
    EXPECT_EQ(iText, 9);
    EXPECT_EQ(dInt, 7.0);
    EXPECT_EQ(sText, "abc");
}

TEST_F(SettingsStoreTest, VectorAndMatrixReadingRules) {
    ASSERT_TRUE(LoadText(R"({
        "V_TextY": {"x": 0.5, "y": "a", "z": 3}, "V_XOnly": {"x": 0.5}, "V_Number": 7,
        "V_Bools": {"x": true, "y": false, "z": 2},
        "W_NoW": {"x": 1, "y": 2, "z": 3}, "W_Full": {"x": 1, "y": 2, "z": 3, "w": 4}, "Q_Array": [1, 2, 3, 4],
        "M_Text": {"m": "1 2 3\n4 x 6\n7 8"}, "M_NotText": {"m": 5}, "M4_Number": 1
    })"));

    Vec3 textY{9, 9, 9}, xOnly{9, 9, 9}, number{9, 9, 9}, bools{9, 9, 9};
    Vec4 noW{9, 9, 9, 9}, full;
    Quat array{9, 9, 9, 9};
    Mat3 text, notText;
    Mat4 m4Number;
    // 5 occurs in neither a zero nor an identity matrix, so it shows whether Bind left the matrix
    // alone.
    m4Number.m[0] = 5;
    notText.m[4] = 5;
    store.Bind(textY, "V_TextY");
    store.Bind(xOnly, "V_XOnly");
    store.Bind(number, "V_Number");
    store.Bind(bools, "V_Bools");
    store.Bind(noW, "W_NoW");
    store.Bind(full, "W_Full");
    store.Bind(array, "Q_Array");
    store.Bind(text, "M_Text");
    store.Bind(notText, "M_NotText");
    store.Bind(m4Number, "M4_Number");

    // Unlike scalars, a vector does not fall back to its old value. Components after the first
    // unusable one become 0: y is text here, so the valid z of 3 is dropped as well.
    EXPECT_EQ(textY, (Vec3{0.5f, 0, 0}));
    EXPECT_EQ(xOnly, (Vec3{0.5f, 0, 0}));
    EXPECT_EQ(number, (Vec3{0, 0, 0}));
    // Booleans count as 1 and 0 and do not stop the reading, so z still arrives as 2.
    EXPECT_EQ(bools, (Vec3{1, 0, 2}));
    // Four-component values are all or nothing: without w, the valid 1, 2, 3 are discarded too.
    EXPECT_EQ(noW, (Vec4{0, 0, 0, 0}));
    EXPECT_EQ(full, (Vec4{1, 2, 3, 4}));
    EXPECT_EQ(array, (Quat{0, 0, 0, 0}));
    // Row-major text, column-major storage: unparsable tokens are NaN, missing ones 0.
    EXPECT_EQ(text.m[0], 1);
    // Text row r, column c lands in m[c * 3 + r]. The 2 is row 0, column 1, so it goes to m[3];
    // the 4 is row 1, column 0, so it goes to m[1].
    EXPECT_EQ(text.m[3], 2);
    EXPECT_EQ(text.m[1], 4);
    EXPECT_TRUE(std::isnan(text.m[4]));
    EXPECT_EQ(text.m[2], 7);
    EXPECT_EQ(text.m[5], 8);
    EXPECT_EQ(text.m[8], 0);
    // Not an object with a matrix text: the default stays.
    EXPECT_EQ(notText.m[4], 5);
    EXPECT_EQ(m4Number.m[0], 5);
}

TEST_F(SettingsStoreTest, FirstBindingWinsByKeyAndByAddress) {
    float a = 1, b = 2;
    store.Bind(a, "K");
    // The document already holds K as 1 from binding a, yet this call returns its own fallback of
    // 3 and not the stored value.
    EXPECT_EQ(store.GetFloat(&b, kSettingFloat, "K", 3.0f), 3.0f);  // default, no registration
    store.Bind(a, "Other");                                          // same variable, second key
    EXPECT_EQ(store.GetBindings().size(), 1u);
    EXPECT_FALSE(store.GetDocument().contains("Other"));

    // No file exists, so this Load only supplies the folder that Save needs. The binding made
    // before it stays in force.
    store.Load(tempDir().string());
    a = 7;
    ASSERT_TRUE(store.Save());
    // The 7 comes from a, the first variable bound to K; b left no trace.
    EXPECT_EQ(json::parse(ReadFileText(SettingsFile())), json({{"K", 7.0}}));
}

TEST_F(SettingsStoreTest, BindingBeforeLoadKeepsDefaultUntilSaveReplacesFileValue) {
    int32_t mode = 3;
    store.Bind(mode, "Render_ShaderMode");
    ASSERT_TRUE(LoadText(R"({"Render_ShaderMode": 5, "Unbound_Key": {"deep": [1, "two"]}})"));
    // Load updates the document but does not push values into bound variables. A Save at this
    // point would write 3 over the file's 5, so code that binds early has to bind again after
    // loading.
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(store.GetDocument()["Render_ShaderMode"], 5);
    // Binding again (a second load phase) reads the loaded value; the binding is not repeated.
    store.Bind(mode, "Render_ShaderMode");
    EXPECT_EQ(mode, 5);
    EXPECT_EQ(store.GetBindings().size(), 1u);
    mode = 3;
    ASSERT_TRUE(store.Save());
    const json saved = json::parse(ReadFileText(SettingsFile()));
    EXPECT_EQ(saved["Render_ShaderMode"], 3);
    // Keys nobody binds survive load and save unchanged.
    EXPECT_EQ(saved["Unbound_Key"], json::parse(R"({"deep": [1, "two"]})"));
}

TEST_F(SettingsStoreTest, LoadMergesAsJsonMergePatch) {
    ASSERT_TRUE(LoadText(R"({"b": {"d": 3}})"));
    ASSERT_TRUE(LoadText(R"({"a": 1, "b": {"c": 2}})"));
    // Objects merge member by member: b gains c and keeps d from the first load.
    EXPECT_EQ(store.GetDocument(), json::parse(R"({"a": 1, "b": {"c": 2, "d": 3}})"));
    ASSERT_TRUE(LoadText(R"({"b": null, "a": [5]})"));
    // A null member deletes its key, and a non-object value replaces the old one whole, so a
    // changes from 1 to [5].
    EXPECT_EQ(store.GetDocument(), json::parse(R"({"a": [5]})"));
    // A null file and an object followed by other text both load.
    ASSERT_TRUE(LoadText("null"));
    // A null at the top level leaves the document as it was, although a null member removes its
    // key.
    EXPECT_EQ(store.GetDocument(), json::parse(R"({"a": [5]})"));
    ASSERT_TRUE(LoadText("{} trailing text"));
    EXPECT_EQ(store.GetDocument(), json::parse(R"({"a": [5]})"));
}

TEST_F(SettingsStoreTest, EmptyDocumentWritesNoFile) {
    EXPECT_FALSE(store.Load(tempDir().string()));
    EXPECT_TRUE(store.Save());
    EXPECT_FALSE(fs::exists(SettingsFile()));
    ASSERT_TRUE(LoadText("{}"));
    // LoadText has just written this file. Removing it means that a file found afterwards could
    // only come from Save.
    fs::remove(SettingsFile());
    EXPECT_TRUE(store.Save());
    EXPECT_FALSE(fs::exists(SettingsFile()));
}

TEST_F(SettingsStoreTest, DamagedFileIsMovedAsideBeforeDefaultsAreSaved) {
    const std::string damaged = "{\"Render_PointSize\": 3.0, oops";
    // The text breaks off after a readable key. That key is not salvaged, which is why the
    // variable bound below keeps 2.0 and does not become 3.0.
    EXPECT_FALSE(LoadText(damaged));
    const fs::path aside = tempDir() / "lmxSetting.json.damaged";
    EXPECT_EQ(ReadFileText(aside), damaged);
    // Moving the file frees its name, so the later Save of defaults cannot overwrite the user's
    // damaged text.
    EXPECT_FALSE(fs::exists(SettingsFile()));
    // The move is logged.
    std::string logged;
    // The text of all log files is joined, so the test does not depend on how a log file is named.
    for (const auto& entry : fs::directory_iterator(dataHome() / "Lumeno" / "LMX" / "Logs")) logged += ReadFileText(entry.path());
    EXPECT_NE(logged.find("<LEVEL>3 <MSG>Settings file '" + SettingsFile().string() + "' could not be read"),
              std::string::npos);

    float pointSize = 2.0f;
    store.Bind(pointSize, "Render_PointSize");
    EXPECT_EQ(pointSize, 2.0f);
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(json::parse(ReadFileText(SettingsFile())), json({{"Render_PointSize", 2.0}}));

    // A second damaged file does not overwrite the first one set aside; neither does a file
    // that is JSON but not a settings object.
    EXPECT_FALSE(LoadText("[1, 2]"));
    EXPECT_EQ(ReadFileText(tempDir() / "lmxSetting.json.damaged.1"), "[1, 2]");
    EXPECT_EQ(ReadFileText(aside), damaged);
    // An empty file is not valid JSON and counts as damaged, unlike one holding null. The suffix
    // moves on to the next free number.
    EXPECT_FALSE(LoadText(""));
    EXPECT_TRUE(fs::exists(tempDir() / "lmxSetting.json.damaged.2"));
    // The store stays usable.
    EXPECT_TRUE(store.GetDocument().is_object());
    // The binding outlives the failed loads, so Save can rebuild the file from the variable.
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(json::parse(ReadFileText(SettingsFile())), json({{"Render_PointSize", 2.0}}));
}

TEST_F(SettingsStoreTest, SaveReportsFailureAndKeepsTheOldFile) {
    float v = 1;
    store.Bind(v, "K");
    EXPECT_FALSE(store.Save());  // no folder loaded yet: nowhere to write
    EXPECT_FALSE(store.Load((tempDir() / "missing").string()));
    EXPECT_FALSE(store.Save());

    // The target cannot be replaced (it is a folder holding a file): the save fails, nothing is lost.
    const fs::path blocked = tempDir() / "blocked";
    // A folder with content cannot be replaced by a file, so the save is blocked whatever
    // permissions the test runs with.
    fs::create_directories(blocked / SettingsStore::kFrameworkFileName / "inside");
    // Load fails but does not move the folder aside as it would a damaged file; the checks below
    // still find it in place.
    EXPECT_FALSE(store.Load(blocked.string()));
    EXPECT_FALSE(store.Save());
    EXPECT_TRUE(fs::is_directory(blocked / SettingsStore::kFrameworkFileName / "inside"));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(blocked), fs::directory_iterator()), 1);

    ASSERT_TRUE(LoadText(R"({"K": 4})"));
    ASSERT_TRUE(store.Save());
    // The file said 4, but v was not bound again after the load and still holds 1, so 1 is
    // written.
    EXPECT_EQ(json::parse(ReadFileText(SettingsFile())), json({{"K", 1.0}}));
}

TEST_F(SettingsStoreTest, LeftOpenCasesDoNotThrow) {
    ASSERT_TRUE(LoadText(R"({"LMXUI_AdvanceUI": 1, "Flag": true})"));
    bool out = false;
    // The key exists but holds a number. The result is false, as for a missing key, and the output
    // variable is not touched.
    EXPECT_FALSE(store.TryGetBool(out, "LMXUI_AdvanceUI"));
    EXPECT_FALSE(store.TryGetBool(out, "Missing"));
    EXPECT_FALSE(out);
    EXPECT_TRUE(store.TryGetBool(out, "Flag"));
    EXPECT_TRUE(out);

    // Text that is not UTF-8 is still saved.
    std::string text = "bad \xff\xfe text";
    // The bytes FF and FE cannot occur in UTF-8, and the JSON library's default text output throws
    // on them, so Save needs a more tolerant mode. Only the key's presence is checked, not how the
    // bytes come out.
    store.Bind(text, "Text");
    EXPECT_NO_THROW(EXPECT_TRUE(store.Save()));
    EXPECT_TRUE(json::parse(ReadFileText(SettingsFile())).contains("Text"));

    // Codes outside 0..11 do nothing.
    int32_t untouched = 4;
    store.Bind(&untouched, 12, "Odd");
    store.Bind(&untouched, -1, "Odd");
    EXPECT_EQ(untouched, 4);
    EXPECT_FALSE(store.GetDocument().contains("Odd"));
}

TEST_F(SettingsStoreTest, FileNameAndPath) {
    SettingsStore& global = SettingsStore::Instance();
    // This holds only while other tests that use the shared store reset it afterwards.
    EXPECT_TRUE(global.GetDocument().is_null());
    EXPECT_EQ(global.GetFileName(), "lmxSetting.json");
    global.SetFileName(SettingsStore::kAddinFileName);
    WriteFileText(tempDir() / "klvSetting.json", R"({"x": 1})");
    EXPECT_TRUE(global.Load(tempDir().string() + "/"));
    // The folder was passed with a trailing slash, which must not be doubled in the path.
    EXPECT_EQ(global.GetPath(), tempDir().string() + "/klvSetting.json");
    global.Reset();
    EXPECT_EQ(global.GetFileName(), "lmxSetting.json");
}

// Settings sections.

class SettingsSectionsTest : public ::testing::Test {
protected:
    // Registered callbacks capture locals of the test by reference, so they are dropped before
    // another test could run them.
    void TearDown() override { ResetSettingsSections(); }
};

TEST_F(SettingsSectionsTest, OrderFirstRegistrationWinsAndCounts) {
    // -1 means that nothing is registered. 0 is a different answer: sections exist, but none
    // succeeded.
    EXPECT_EQ(LoadAllSettingsSections(), -1);
    EXPECT_EQ(SaveAllSettingsSections(), -1);

    std::vector<std::string> calls;
    auto section = [&](const std::string& name, bool result) {
        // The name is captured by value because it dies when this helper returns; calls outlives
        // the callbacks' use and is captured by reference.
        RegisterSettingsSection(
            name, [&calls, name, result] { calls.push_back("load " + name); return result; },
            [&calls, name] { calls.push_back("save " + name); return true; });
    };
    section("A1_LMXUIMesh", true);
    section("A0_Settings", true);
    section("A1_LMXGround", false);
    // The repeated name is refused and the first callbacks stay, so "second" must not show up in
    // calls.
    RegisterSettingsSection("A0_Settings", [&] { calls.push_back("second"); return true; }, nullptr);
    RegisterSettingsSection("A1_NoLoad", nullptr, nullptr);

    // Three load callbacks run in name order, but the ground section returns false, so the count
    // is 2. A section without a callback is neither run nor counted.
    EXPECT_EQ(LoadAllSettingsSections(), 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"load A0_Settings", "load A1_LMXGround", "load A1_LMXUIMesh"}));
    calls.clear();
    EXPECT_EQ(SaveAllSettingsSections(), 3);
    // Saving runs in the reverse of the load order, and a section whose load failed is still
    // saved.
    EXPECT_EQ(calls, (std::vector<std::string>{"save A1_LMXUIMesh", "save A1_LMXGround", "save A0_Settings"}));
    calls.clear();
    EXPECT_EQ(LoadAllSettingsSections(), 2);
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(SettingsSectionsTest, AFailingSectionDoesNotStopTheOthers) {
    int saved = 0;
    RegisterSettingsSection("A0_Settings", nullptr, [&] { ++saved; return true; });
    // One callback throws a standard exception and the other a plain int, so catching
    // std::exception alone would not be enough. Saving goes backwards and reaches this section
    // first, so saved == 1 shows that the run continued.
    RegisterSettingsSection("A1_Broken", [] () -> bool { throw std::runtime_error("boom"); },
                            [] () -> bool { throw 5; });
    EXPECT_EQ(LoadAllSettingsSections(), 0);
    EXPECT_EQ(SaveAllSettingsSections(), 1);
    EXPECT_EQ(saved, 1);
}

TEST_F(SettingsSectionsTest, SecondLoadPhaseRereadsTheStoredValue) {
    // A later load phase (a second connect, after a disconnect that saved every bound value)
    // rebinds and reads the stored value again instead of keeping what the variable holds.
    SettingsStore& store = SettingsStore::Instance();
    // Static because the shared store keeps referring to the variable until it is reset.
    static float value = 2.0f;
    RegisterSettingsSection("A1_Mod", [&] { store.Bind(value, "Mod_Value"); return true; }, nullptr);
    EXPECT_EQ(LoadAllSettingsSections(), 1);
    value = 5.0f;
    EXPECT_EQ(LoadAllSettingsSections(), 1);
    // The first load recorded 2.0 in the document; the second Bind reads it back over the 5.0. No
    // file is involved.
    EXPECT_EQ(value, 2.0f);
    EXPECT_EQ(store.GetBindings().size(), 1u);
    store.Reset();
}

}  // namespace
