/*
 * Converts vectors, quaternions and matrices to JSON and back, and reads single members under
 * fixed rules. The to_json and from_json overloads are found by the JSON library through the
 * argument type; a matrix travels as text in one member. In the readers of single values a missing
 * key, or a j that is not an object, counts as zero, false or empty, while a member of the wrong
 * type, null included, throws through ThrowTypeError. The from_json overloads do not throw for
 * such members but keep or zero their target.
 */
#include "framework/json_forms.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/text.h"

namespace LMX {

namespace {
// Narrows without the undefined conversion of values beyond the float range.
float ToFloat(double d) {
    // 1e39 becomes infinity here. NaN fails both comparisons and passes through the cast as NaN.
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// When this returns false, out is untouched; the from_json overloads rely on that to keep earlier
// values.
bool ReadNumber(const json& j, const char* key, float& out) {
    auto it = j.find(key);
    if (it == j.end()) return false;
    if (it->is_boolean()) {
        out = it->get<bool>() ? 1.0f : 0.0f;
    } else if (it->is_number()) {
        out = ToFloat(it->get<double>());
    } else {
        return false;
    }
    return true;
}

[[noreturn]] void ThrowTypeError(const json& member, const char* expected) {
    // 302 is the library's own number for a wrong type, so a handler for json::type_error catches
    // this like an error from get.
    throw json::type_error::create(302, std::string("type must be ") + expected + ", but is " + member.type_name(),
                                   &member);
}

template <int N, typename M>
std::string MatToText(const M& m) {
    std::string s;
    for (int i = 0; i < N; ++i) {
        if (i) s += '\n';
        for (int j = 0; j < N; ++j) {
            if (j) s += ' ';
            // Storage is column by column but the text is row by row, hence i + N * j: in a 4x4
            // matrix the last value of the first line is element 12.
            s += ToFixedText(m.m[i + N * j], 4);
        }
    }
    return s;
}

template <int N, typename M>
M MatFromText(const std::string& text) {
    M m;
    // Rows and values the text does not supply stay 0. For a 3x3 matrix "1 0 0", a line break and
    // "0 1" fill five elements; the rest of row two and all of row three are 0, and surplus values
    // are ignored.
    for (float& e : m.m) e = 0;
    size_t lineStart = 0;
    for (int i = 0; i < N && lineStart <= text.size(); ++i) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        const std::string_view line(text.data() + lineStart, lineEnd - lineStart);
        size_t tokStart = 0;
        for (int j = 0; j < N && tokStart <= line.size(); ++j) {
            // One space ends one value, so two spaces in a row make an empty token that takes up a
            // column of its own.
            size_t tokEnd = line.find(' ', tokStart);
            if (tokEnd == std::string::npos) tokEnd = line.size();
            // A value is a number only when all of it converts ("10mm" is NaN, not 10).
            float v = std::numeric_limits<float>::quiet_NaN();
            // Set again on failure, so the result does not depend on what ParseNumber left in v.
            if (!ParseNumber(line.substr(tokStart, tokEnd - tokStart), v)) v = std::numeric_limits<float>::quiet_NaN();
            m.m[i + N * j] = v;
            if (tokEnd == line.size()) break;
            tokStart = tokEnd + 1;
        }
        if (lineEnd == text.size()) break;
        lineStart = lineEnd + 1;
    }
    return m;
}
}  // namespace

void to_json(json& j, const Vec3& v) { j = json{{"x", double(v.x)}, {"y", double(v.y)}, {"z", double(v.z)}}; }
void to_json(json& j, const Vec4& v) {
    j = json{{"x", double(v.x)}, {"y", double(v.y)}, {"z", double(v.z)}, {"w", double(v.w)}};
}
void to_json(json& j, const Quat& v) {
    j = json{{"x", double(v.x)}, {"y", double(v.y)}, {"z", double(v.z)}, {"w", double(v.w)}};
}
void to_json(json& j, const Mat3& m) { j = json{{"m", Mat3ToText(m)}}; }
void to_json(json& j, const Mat4& m) { j = json{{"m", Mat4ToText(m)}}; }

// Reading stops at the first component that is missing or no number: {"x": 1, "z": 3} sets x alone
// and leaves y and z as they were.
void from_json(const json& j, Vec3& v) {
    if (!j.is_object()) return;
    if (!ReadNumber(j, "x", v.x)) return;
    if (!ReadNumber(j, "y", v.y)) return;
    ReadNumber(j, "z", v.z);
}

// All or nothing, unlike Vec3: one unusable component makes the whole vector zero, because the
// values are collected in r first.
void from_json(const json& j, Vec4& v) {
    Vec4 r;
    if (j.is_object() && ReadNumber(j, "x", r.x) && ReadNumber(j, "y", r.y) && ReadNumber(j, "z", r.z) &&
        ReadNumber(j, "w", r.w))
        v = r;
    else
        v = {0, 0, 0, 0};
}

// An incomplete quaternion therefore becomes (0, 0, 0, 0), not the identity rotation.
void from_json(const json& j, Quat& q) {
    Vec4 v;
    from_json(j, v);
    q = {v.x, v.y, v.z, v.w};
}

// Without a text member "m" the matrix keeps the values it had.
void from_json(const json& j, Mat3& m) {
    if (!j.is_object()) return;
    auto it = j.find("m");
    if (it != j.end() && it->is_string()) m = Mat3FromText(it->get<std::string>());
}

void from_json(const json& j, Mat4& m) {
    if (!j.is_object()) return;
    auto it = j.find("m");
    if (it != j.end() && it->is_string()) m = Mat4FromText(it->get<std::string>());
}

std::string Mat3ToText(const Mat3& m) { return MatToText<3>(m); }
std::string Mat4ToText(const Mat4& m) { return MatToText<4>(m); }
Mat3 Mat3FromText(const std::string& text) { return MatFromText<3, Mat3>(text); }
Mat4 Mat4FromText(const std::string& text) { return MatFromText<4, Mat4>(text); }

bool JsonHasKey(const json& j, const std::string& key) { return j.is_object() && j.contains(key); }

void JsonReadInt(const json& j, const std::string& key, int32_t& out) {
    JsonReadIntWithin(j, key, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), out);
}

// The result is clamped into lo to hi, and the return value tells whether that was unnecessary:
// 300 with 0 to 255 stores 255 and returns false. A missing key is treated as 0 and clamped too,
// so with lo = 1 it stores 1 and returns false. lo must not exceed hi.
bool JsonReadIntWithin(const json& j, const std::string& key, int32_t lo, int32_t hi, int32_t& out) {
    // The value as a 64-bit integer (a float truncated), held at the ends of that range; NaN is 0.
    int64_t value = 0;
    if (!JsonHasKey(j, key)) {
        value = 0;
    } else if (const json& m = j.at(key); m.is_boolean()) {
        value = m.get<bool>() ? 1 : 0;
    } else if (m.is_number_float()) {
        const double d = m.get<double>();
        // Converting a double outside the 64-bit range is undefined, so values from 9.2e18 on,
        // just under 2^63, are replaced before the cast.
        value = std::isnan(d) ? 0
                : d >= 9.2e18 ? std::numeric_limits<int64_t>::max()
                : d <= -9.2e18 ? std::numeric_limits<int64_t>::min()
                                : static_cast<int64_t>(d);
    } else if (m.is_number_unsigned()) {
        // This case has to come before is_number_integer, which is also true for unsigned numbers;
        // read as signed, a value above 2^63 - 1 would turn negative.
        const uint64_t u = m.get<uint64_t>();
        value = u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u);
    } else if (m.is_number_integer()) {
        value = m.get<int64_t>();
    } else {
        ThrowTypeError(m, "number");
    }
    out = static_cast<int32_t>(std::clamp<int64_t>(value, lo, hi));
    return value >= lo && value <= hi;
}

void JsonReadUInt64(const json& j, const std::string& key, uint64_t& out) {
    if (!JsonHasKey(j, key)) { out = 0; return; }
    const json& m = j.at(key);
    if (m.is_number_float()) {
        const double d = m.get<double>();
        // The negated test catches NaN as well as zero and negatives. The next bound is 2^64, the
        // first double that no longer fits.
        if (!(d > 0)) out = 0;
        else if (d >= 18446744073709551616.0) out = std::numeric_limits<uint64_t>::max();
        else out = static_cast<uint64_t>(d);
        return;
    }
    if (m.is_number()) { out = m.get<uint64_t>(); return; }
    // A boolean ends here and throws, whereas the int and float readers take it as 1 or 0.
    ThrowTypeError(m, "number");
}

void JsonReadFloat(const json& j, const std::string& key, float& out) {
    if (!JsonHasKey(j, key)) { out = 0; return; }
    const json& m = j.at(key);
    if (m.is_boolean()) { out = m.get<bool>() ? 1.0f : 0.0f; return; }
    if (m.is_number()) { out = ToFloat(m.get<double>()); return; }
    ThrowTypeError(m, "number");
}

void JsonReadBool(const json& j, const std::string& key, bool& out) {
    if (!JsonHasKey(j, key)) { out = false; return; }
    const json& m = j.at(key);
    if (!m.is_boolean()) ThrowTypeError(m, "boolean");
    out = m.get<bool>();
}

void JsonReadString(const json& j, const std::string& key, std::string& out) {
    if (!JsonHasKey(j, key)) { out.clear(); return; }
    const json& m = j.at(key);
    if (!m.is_string()) ThrowTypeError(m, "string");
    out = m.get<std::string>();
}

void JsonReadVec3(const json& j, const std::string& key, Vec3& out) {
    // Zeroed first because from_json leaves unread components alone: {"x": 1} gives (1, 0, 0), and
    // a member that is not an object gives zeros without throwing.
    out = {0, 0, 0};
    if (!JsonHasKey(j, key)) return;
    from_json(j.at(key), out);
}

}  // namespace LMX
