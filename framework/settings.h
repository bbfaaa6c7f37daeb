// The process-wide settings store: one JSON file holds every persistent setting of the framework
// and of the add-in. A module binds the address of its own variable to a key; binding reads the
// loaded value into the variable (or records the variable's value when the file has none), and
// saving writes every bound variable back into the document and the document to the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/math.h"

namespace LMX {

// The code must match the type of the bound variable.
enum SettingType : int32_t {
    kSettingBool = 0,    // bool
    kSettingUInt8 = 1,   // uint8_t
    kSettingInt = 2,     // int32_t
    kSettingInt64 = 3,   // int64_t
    kSettingUInt = 4,    // uint32_t
    kSettingFloat = 5,   // float
    kSettingDouble = 6,  // double
    kSettingString = 7,  // std::string
    kSettingVec3 = 8,    // Vec3
    kSettingVec4 = 9,    // Vec4 or Quat
    kSettingMat3 = 10,   // Mat3
    kSettingMat4 = 11,   // Mat4
};

struct SettingBinding {
    void* address = nullptr;
    int32_t type = 0;
    std::string key;
};

class SettingsStore {
public:
    static constexpr const char* kFrameworkFileName = "lmxSetting.json";
    static constexpr const char* kAddinFileName = "klvSetting.json";
    // Suffix of a settings file that could not be read, moved aside before a new one is written.
    static constexpr const char* kDamagedSuffix = ".damaged";

    SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    static SettingsStore& Instance();

    // Typed reads: register the binding, then return the stored value or the default. The caller
    // stores the result into its variable. The same variable bound to the same key again (a later
    // load phase, such as a second connect) reads the stored value again; a key or an address bound
    // to something else returns the default.
    bool GetBool(void* address, int32_t type, const std::string& key, bool def);
    uint8_t GetUInt8(void* address, int32_t type, const std::string& key, uint8_t def);
    int32_t GetInt(void* address, int32_t type, const std::string& key, int32_t def);
    int64_t GetInt64(void* address, int32_t type, const std::string& key, int64_t def);
    uint32_t GetUInt(void* address, int32_t type, const std::string& key, uint32_t def);
    float GetFloat(void* address, int32_t type, const std::string& key, float def);
    double GetDouble(void* address, int32_t type, const std::string& key, double def);
    std::string GetString(void* address, int32_t type, const std::string& key, const std::string& def);
    Vec3 GetVec3(void* address, int32_t type, const std::string& key, Vec3 def);
    Vec4 GetVec4(void* address, int32_t type, const std::string& key, Vec4 def);
    Mat3 GetMat3(void* address, int32_t type, const std::string& key, const Mat3& def);
    Mat4 GetMat4(void* address, int32_t type, const std::string& key, const Mat4& def);

    // The typed read of the code with the variable's current value as default, written into the
    // variable. Codes outside 0..11 do nothing.
    void Bind(void* address, int32_t type, const std::string& key);
    // Type-checked forms of Bind.
    void Bind(bool& v, const std::string& key) { Bind(&v, kSettingBool, key); }
    void Bind(uint8_t& v, const std::string& key) { Bind(&v, kSettingUInt8, key); }
    void Bind(int32_t& v, const std::string& key) { Bind(&v, kSettingInt, key); }
    void Bind(int64_t& v, const std::string& key) { Bind(&v, kSettingInt64, key); }
    void Bind(uint32_t& v, const std::string& key) { Bind(&v, kSettingUInt, key); }
    void Bind(float& v, const std::string& key) { Bind(&v, kSettingFloat, key); }
    void Bind(double& v, const std::string& key) { Bind(&v, kSettingDouble, key); }
    void Bind(std::string& v, const std::string& key) { Bind(&v, kSettingString, key); }
    void Bind(Vec3& v, const std::string& key) { Bind(&v, kSettingVec3, key); }
    void Bind(Vec4& v, const std::string& key) { Bind(&v, kSettingVec4, key); }
    void Bind(Quat& v, const std::string& key) { Bind(&v, kSettingVec4, key); }
    void Bind(Mat3& v, const std::string& key) { Bind(&v, kSettingMat3, key); }
    void Bind(Mat4& v, const std::string& key) { Bind(&v, kSettingMat4, key); }

    // Reads a boolean key without binding: false (out untouched) when absent or not a boolean.
    bool TryGetBool(bool& out, const std::string& key) const;

    // Reads folder/fileName and merges it into the document (JSON Merge Patch). True when a file
    // was read. A file that is not a settings document is moved aside (kDamagedSuffix) and logged.
    bool Load(const std::string& folder);
    // Stores every bound variable into the document and writes the document to the file through a
    // temporary file. True when the file was written, or when there was nothing to write.
    bool Save();

    void SetFileName(const std::string& name) { mFileName = name; }
    const std::string& GetFileName() const { return mFileName; }
    const std::string& GetFolder() const { return mFolder; }
    const std::string& GetPath() const { return mPath; }
    const nlohmann::json& GetDocument() const { return mDocument; }
    const std::vector<SettingBinding>& GetBindings() const { return mBindings; }

    // Back to the state at library load (tests).
    void Reset();

private:
    bool Register(void* address, int32_t type, const std::string& key);
    template <typename T, typename Convert>
    T ReadSetting(void* address, int32_t type, const std::string& key, const T& def, Convert convert);
    // The stored value of key, or null when the document holds none.
    const nlohmann::json* Find(const std::string& key) const;
    nlohmann::json& Slot(const std::string& key);
    void MoveAside(const std::string& reason);

    nlohmann::json mDocument;
    std::vector<SettingBinding> mBindings;
    std::string mFolder;
    std::string mFileName = kFrameworkFileName;
    std::string mPath;
    // Set when a damaged file could not be moved aside: it is then never overwritten.
    bool mProtectFile = false;
};

}  // namespace LMX
