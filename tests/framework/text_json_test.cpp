/*
 * Checks the exact results and failure behaviour of JSON conversion, matrix text, string
 * splitting, name numbering, and number formatting and parsing. Each test feeds in small literals
 * and compares the output, often presetting the target so that an untouched value, a reset and a
 * real read can be told apart. The tests share no fixture and run in any order, but one of them
 * changes the process locale and must put it back.
 */
#include <clocale>
#include <cmath>
#include <locale>

#include <gtest/gtest.h>

#include "framework/json_forms.h"
#include "framework/text.h"

namespace LMX {
namespace {

TEST(JsonForms, VectorsAndTheirTolerantReads) {
    json j = Vec3{1, 2.5f, -3};
    EXPECT_TRUE(j["x"].is_number_float());
    EXPECT_EQ(j.dump(), R"({"x":1.0,"y":2.5,"z":-3.0})");

    // The sevens mark components that no read has written.
    Vec3 v{7, 7, 7};
    from_json(json{{"x", 1}, {"z", 3}}, v);  // stops at the missing "y"
    EXPECT_EQ(v, (Vec3{1, 7, 7}));
    v = {7, 7, 7};
    // A boolean and an unsigned integer count as numbers, so true gives 1, while the string leaves
    // z at 7.
    from_json(json{{"x", true}, {"y", 2u}, {"z", "no"}}, v);
    EXPECT_EQ(v, (Vec3{1, 2, 7}));
    from_json(json::array({1, 2, 3}), v);  // not an object: untouched
    EXPECT_EQ(v, (Vec3{1, 2, 7}));

    // Unlike Vec3, a Vec4 with a key missing is not read in part: without "w" all four components
    // become 0.
    Vec4 w{5, 5, 5, 5};
    from_json(json{{"x", 1}, {"y", 2}, {"z", 3}}, w);
    EXPECT_EQ(w, (Vec4{0, 0, 0, 0}));
    from_json(json{{"x", 1}, {"y", 2}, {"z", 3}, {"w", 4}}, w);
    EXPECT_EQ(w, (Vec4{1, 2, 3, 4}));
}

TEST(JsonForms, MatrixTextForm) {
    EXPECT_EQ(Mat4ToText(Mat4Identity()),
              "1.0000 0.0000 0.0000 0.0000\n0.0000 1.0000 0.0000 0.0000\n0.0000 0.0000 1.0000 0.0000\n"
              "0.0000 0.0000 0.0000 1.0000");
    Mat3 q;
    q.m[3] = -0.25f;  // row 0, column 1
    EXPECT_EQ(Mat3ToText(q), "1.0000 -0.2500 0.0000\n0.0000 1.0000 0.0000\n0.0000 0.0000 1.0000");

    // Each text line is a row but storage runs down columns, so row r, column c lands at index c *
    // 3 + r: the 2 goes to index 3. The absent third row reads as zeros.
    const Mat3 m = Mat3FromText("1 2 3\n4 5 6");
    const float expected[9] = {1, 4, 0, 2, 5, 0, 3, 6, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], expected[i]) << i;

    const Mat4 letter = Mat4FromText("1 x 3 4\r\n");
    EXPECT_EQ(letter[0], 1.0f);
    EXPECT_TRUE(std::isnan(letter[4]));
    EXPECT_EQ(letter[12], 4.0f);  // trailing "\r" is harmless
    // The second space leaves an empty token for column 1, which reads as NaN. The 2 therefore
    // belongs to column 2, index 8, and the absent last column is 0.
    const Mat4 spaces = Mat4FromText("1  2");
    EXPECT_EQ(spaces[0], 1.0f);
    EXPECT_TRUE(std::isnan(spaces[4]));
    EXPECT_EQ(spaces[8], 2.0f);
    EXPECT_EQ(spaces[12], 0.0f);
    const Mat4 odd = Mat4FromText("nan inf -inf 1e99");
    EXPECT_TRUE(std::isnan(odd[0]));
    EXPECT_TRUE(std::isinf(odd[4]));
    EXPECT_TRUE(std::isnan(odd[12]));  // out of float range

    // The 9 shows that a non-array "m" leaves the target as it was.
    Mat4 target;
    target.m[5] = 9;
    from_json(json{{"m", 5}}, target);
    EXPECT_EQ(target[5], 9.0f);
    Mat4 round;
    from_json(json(Mat4Identity()), round);
    EXPECT_TRUE(IsIdentity(round));
}

TEST(JsonForms, MemberReaders) {
    const json j = {{"f", 2.9}, {"s", "text"}, {"b", true}, {"n", 1}, {"big", 1e19}, {"v", {{"x", 1}}}};
    // Integers are cut towards zero, 2.9 to 2, and a missing key resets the target to 0 instead of
    // keeping it.
    int32_t i = -1;
    JsonReadInt(j, "f", i);
    EXPECT_EQ(i, 2);
    JsonReadInt(j, "missing", i);
    EXPECT_EQ(i, 0);
    EXPECT_THROW(JsonReadInt(j, "s", i), json::type_error);
    JsonReadInt(j, "big", i);  // held in range, not an undefined conversion
    EXPECT_EQ(i, INT32_MAX);

    uint64_t u = 0;
    // 1e19 fits below 2^64 and is exact as a double, so it arrives without clamping.
    JsonReadUInt64(j, "big", u);
    EXPECT_EQ(u, 10000000000000000000ull);
    EXPECT_THROW(JsonReadUInt64(j, "b", u), json::type_error);

    bool b = false;
    JsonReadBool(j, "b", b);
    EXPECT_TRUE(b);
    try {
        JsonReadBool(j, "n", b);
        FAIL() << "expected a type error";
    } catch (const json::type_error& e) {
        EXPECT_NE(std::string(e.what()).find("type must be boolean, but is number"), std::string::npos);
    }
    float f = 0;
    // The float reader accepts a boolean that the unsigned reader above rejects.
    JsonReadFloat(j, "b", f);
    EXPECT_EQ(f, 1.0f);
    std::string s = "x";
    JsonReadString(j, "missing", s);
    EXPECT_EQ(s, "");
    Vec3 v{5, 5, 5};
    // Through the member reader, absent components become 0 and do not keep the old 5. A member
    // that is not an object gives a zero vector.
    JsonReadVec3(j, "v", v);
    EXPECT_EQ(v, (Vec3{1, 0, 0}));
    JsonReadVec3(j, "s", v);
    EXPECT_EQ(v, (Vec3{0, 0, 0}));
    EXPECT_FALSE(JsonHasKey(json::array(), "v"));
}

TEST(Text, SplitString) {
    // The stale entry shows that the output is replaced, not appended to.
    std::vector<std::string> out{"stale"};
    SplitString(";a;;b;", ";", out);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
    SplitString("", ";", out);
    EXPECT_TRUE(out.empty());
    // Each character of the second argument separates on its own; with none given, the text stays
    // in one piece.
    SplitString("a b,c", " ,", out);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "c"}));
    SplitString("a;b", "", out);
    EXPECT_EQ(out, (std::vector<std::string>{"a;b"}));
}

TEST(Text, NextNumberedName) {
    // Leading zeros are dropped, as is text after the closing bracket. Brackets without a plain
    // number, or with one too large, count as part of the name and get a new suffix.
    const std::pair<const char*, const char*> cases[] = {
        {"Scan", "Scan (1)"},         {"Scan (1)", "Scan (2)"},      {"Scan (9)", "Scan (10)"},
        {"Scan (007)", "Scan (8)"},   {"A(7)", "A(8)"},              {"Scan ()", "Scan () (1)"},
        {"Scan (x1)", "Scan (x1) (1)"}, {"Scan (2) copy", "Scan (3)"}, {"", " (1)"},
        {"Scan (99999999999999999999)", "Scan (99999999999999999999) (1)"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NextNumberedName(in), out) << in;
    EXPECT_NE(NextNumberedName("Scan (2147483647)"), "Scan (2147483647)");
}

TEST(Text, NumberFormats) {
    EXPECT_EQ(FormatFixed(2.5, 2, "-"), "2.50");
    EXPECT_EQ(FormatFixed(NAN, 2, "n/a"), "n/a");
    EXPECT_EQ(FormatFixed(-0.0, 2, ""), "-0.00");
    // Small values keep three significant digits, so 0.012345 gives 0.0123, while 15000 comes out
    // as 20000.
    const std::pair<double, int> inputs[] = {{0.012345, 3}, {123.456, 3}, {1234.5, 3}, {15000, 3},
                                             {999.4, 3},    {1000, 3},    {-0.5, 2}};
    const char* expected[] = {"0.0123", "123", "1000", "20000", "999", "1000", "-0.50"};
    for (size_t i = 0; i < std::size(inputs); ++i)
        EXPECT_EQ(FormatSignificant(inputs[i].first, inputs[i].second), expected[i]) << inputs[i].first;
    EXPECT_EQ(FormatSignificant(NAN, 3), "NAN");
    EXPECT_EQ(FormatSignificant(0, 3), "0");
    EXPECT_EQ(FormatSignificant(INFINITY, 3), "NAN");
    EXPECT_EQ(FormatFloat(1.5f), "1.500000");
    EXPECT_EQ(CurrentDateTimeString().size(), 19u);
}

TEST(Text, NumbersIgnoreTheProcessLocale) {
    // A locale with a decimal comma must not change number text either way.
    const char* names[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"};
    // setlocale returns null for a locale that is not installed, so the first available name wins.
    for (const char* name : names)
        if (std::setlocale(LC_ALL, name)) break;
    EXPECT_EQ(Mat3ToText(Mat3Identity()).substr(0, 6), "1.0000");
    EXPECT_EQ(FormatFixed(0.5, 1, ""), "0.5");
    float f = 0;
    EXPECT_TRUE(ParseNumber("2.75", f));
    EXPECT_EQ(f, 2.75f);
    EXPECT_EQ(Mat4FromText("0.5")[0], 0.5f);
    // The locale belongs to the whole process, so later tests would inherit it without this reset.
    std::setlocale(LC_ALL, "C");
}

TEST(Text, NumberParsing) {
    double d = 0;
    // The count includes the two leading spaces: 2 plus the 6 characters of "+1.5e2" is 8.
    EXPECT_EQ(ParseNumberPrefix("  +1.5e2xyz", d), 8u);
    EXPECT_EQ(d, 150.0);
    EXPECT_EQ(ParseNumberPrefix("abc", d), 0u);
    EXPECT_EQ(ParseNumberPrefix("+-1", d), 0u);
    EXPECT_TRUE(ParseNumber(" -3 ", d));
    EXPECT_FALSE(ParseNumber("3 4", d));
    long long n = 0;
    EXPECT_TRUE(ParseInteger("42\r\n", n));
    EXPECT_EQ(n, 42);
    EXPECT_FALSE(ParseInteger("4.2", n));
    // Twenty digits exceed the range of long long, which ends near 9.2e18.
    EXPECT_FALSE(ParseInteger("99999999999999999999", n));
}

}  // namespace
}  // namespace LMX
