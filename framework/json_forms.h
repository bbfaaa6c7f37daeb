// JSON forms of the math values, the matrix text form, and tolerant readers of object members.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/math.h"

namespace LMX {

using json = nlohmann::json;

void to_json(json& j, const Vec3& v);
void to_json(json& j, const Vec4& v);
void to_json(json& j, const Quat& v);
void to_json(json& j, const Mat3& m);
void to_json(json& j, const Mat4& m);
void from_json(const json& j, Vec3& v);
void from_json(const json& j, Vec4& v);
void from_json(const json& j, Quat& v);
void from_json(const json& j, Mat3& m);
void from_json(const json& j, Mat4& m);

std::string Mat3ToText(const Mat3& m);
std::string Mat4ToText(const Mat4& m);
Mat3 Mat3FromText(const std::string& text);
Mat4 Mat4FromText(const std::string& text);

bool JsonHasKey(const json& j, const std::string& key);
// Member readers: a fixed default when the key is absent; the JSON library's type error for a
// member of the wrong kind (JsonReadVec3 never throws).
void JsonReadInt(const json& j, const std::string& key, int32_t& out);
// As JsonReadInt (a number truncated, a boolean 1 or 0), held within lo..hi: false when the value
// given lay beyond them, however far (out is then the nearer end).
bool JsonReadIntWithin(const json& j, const std::string& key, int32_t lo, int32_t hi, int32_t& out);
void JsonReadUInt64(const json& j, const std::string& key, uint64_t& out);
void JsonReadFloat(const json& j, const std::string& key, float& out);
void JsonReadBool(const json& j, const std::string& key, bool& out);
void JsonReadString(const json& j, const std::string& key, std::string& out);
void JsonReadVec3(const json& j, const std::string& key, Vec3& out);

}  // namespace LMX
