/*
 * Keeps program variables and a JSON settings file in step. A variable is bound by address, type
 * and key; binding takes the stored value, or puts the default into the in-memory document when
 * the key is absent. Saving reads each bound address again, so a bound variable must stay alive
 * until the last save or a reset. Loading merges the file into the same document without touching
 * bound variables, so it belongs before the binds, or the binds must be repeated after it. A file
 * that cannot be parsed is moved aside, and if that fails a flag blocks saving over it.
 */
#include "framework/settings.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <system_error>
#include <type_traits>

#include "framework/atomic_file.h"
#include "framework/json_forms.h"
#include "framework/log.h"
#include "framework/stream_holder.h"

namespace LMX {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The Vec4 cases copy sizeof(Vec4) bytes from and to a variable that may be a Quat, so unequal
// sizes would run past it or miss part of it.
static_assert(sizeof(Quat) == sizeof(Vec4), "Vec4 and Quat share one setting form");

namespace {

// An integer of type T from a stored value: booleans when allowed, integers in range, floating
// numbers truncated toward zero when in range. Anything else keeps the default.
template <typename T>
T ToIntegral(const json& v, bool allowBool, T def) {
    static_assert(std::is_integral_v<T>);
    using L = std::numeric_limits<T>;
    if (v.is_boolean()) return allowBool ? static_cast<T>(v.get<bool>() ? 1 : 0) : def;
    // This test must come first: is_number_integer is also true for unsigned values, and one above
    // the int64_t maximum would turn negative when read as int64_t.
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        return u <= static_cast<uint64_t>(L::max()) ? static_cast<T>(u) : def;
    }
    if (v.is_number_integer()) {
        const int64_t i = v.get<int64_t>();
        // For an unsigned T, negatives are refused before the cast to uint64_t, which would turn
        // -1 into a huge number.
        if (L::is_signed) {
            if (i < static_cast<int64_t>(L::min()) || i > static_cast<int64_t>(L::max())) return def;
        } else if (i < 0 || static_cast<uint64_t>(i) > static_cast<uint64_t>(L::max())) {
            return def;
        }
        return static_cast<T>(i);
    }
    if (v.is_number_float()) {
        const double t = std::trunc(v.get<double>());
        // This power of two is exact in a double, whereas the maximum of a 64-bit T would round up
        // to it, hence the strict comparison below. For uint8_t it is 256: 255.9 truncates to 255
        // and passes, 256.0 keeps the default. -0.5 truncates to -0.0, which passes and gives 0.
        const double hi = std::ldexp(1.0, L::digits);  // one past the largest value
        const double lo = L::is_signed ? -hi : 0.0;
        if (!(t >= lo && t < hi)) return def;  // NaN fails too
        return static_cast<T>(t);
    }
    return def;
}

float ToFloat(const json& v, float def) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0f : 0.0f;
    if (!v.is_number()) return def;
    const double d = v.get<double>();
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return def;
    return static_cast<float>(d);
}

double ToDouble(const json& v, double def) { return v.is_number() ? v.get<double>() : def; }

// The caller vouches for the type: address must point to a live T.
template <typename T>
T& At(void* address) {
    return *static_cast<T*>(address);
}

template <typename T>
const T& At(const void* address) {
    return *static_cast<const T*>(address);
}

// The JSON form of a variable of the given setting type.
json ToJson(int32_t type, const void* address) {
    switch (type) {
        case kSettingBool: return At<bool>(address);
        case kSettingUInt8: return static_cast<uint64_t>(At<uint8_t>(address));
        case kSettingInt: return static_cast<int64_t>(At<int32_t>(address));
        case kSettingInt64: return At<int64_t>(address);
        case kSettingUInt: return static_cast<uint64_t>(At<uint32_t>(address));
        case kSettingFloat: return static_cast<double>(At<float>(address));
        case kSettingDouble: return At<double>(address);
        case kSettingString: return At<std::string>(address);
        case kSettingVec3: return At<Vec3>(address);
        // The variable may be a Quat, so its bytes are copied instead of being read through a Vec4
        // reference.
        case kSettingVec4: {
            Vec4 v;
            std::memcpy(&v, address, sizeof v);
            return v;
        }
        case kSettingMat3: return At<Mat3>(address);
        case kSettingMat4: return At<Mat4>(address);
        default: return nullptr;
    }
}

// Leaves text untouched on failure. The last, partial block makes read fail, so gcount decides
// whether there are bytes left to keep: 70000 bytes arrive as 65536 and then 4464. Only bad()
// marks a real read error, since the end of the file sets the other flags.
bool ReadWhole(const std::string& path, std::string& text) {
    StreamHolder holder;
    if (!holder.Open(path, StreamHolder::kRead)) return false;
    std::istream* in = holder.InputStream();
    std::ostringstream out;
    char buf[65536];
    while (in->read(buf, sizeof buf) || in->gcount() > 0) out.write(buf, in->gcount());
    if (in->bad()) return false;
    text = std::move(out).str();
    return true;
}

}  // namespace

SettingsStore::SettingsStore() = default;

SettingsStore& SettingsStore::Instance() {
    // The log is built first, so that it outlives the store.
    LogFile::Instance();
    static SettingsStore store;
    return store;
}

// Dropping the bindings also ends the store's use of the bound addresses; a later Save no longer
// reads them.
void SettingsStore::Reset() {
    mDocument = nullptr;
    mBindings.clear();
    mFolder.clear();
    mFileName = kFrameworkFileName;
    mPath.clear();
    mProtectFile = false;
}

// An address and a key each belong to a single binding. Repeating the same address, key and type
// succeeds without adding an entry; reusing the address or the key in another combination, even
// with just another type, is refused. Otherwise two variables could overwrite each other's value
// under one key in Save.
bool SettingsStore::Register(void* address, int32_t type, const std::string& key) {
    for (const SettingBinding& b : mBindings) {
        if (b.address == address && b.key == key && b.type == type) return true;  // bound again: read again
        if (b.address == address || b.key == key) return false;
    }
    mBindings.push_back({address, type, key});
    return true;
}

// The pointer leads into the document, so use it before the document is changed.
const json* SettingsStore::Find(const std::string& key) const {
    if (!mDocument.is_object()) return nullptr;
    auto it = mDocument.find(key);
    return it == mDocument.end() ? nullptr : &*it;
}

json& SettingsStore::Slot(const std::string& key) {
    // A document that is not an object (nothing loaded yet) holds no keys: start an empty one.
    if (!mDocument.is_object()) mDocument = json::object();
    return mDocument[key];
}

// Every typed read: register, look up, store the default when absent, convert otherwise.
template <typename T, typename Convert>
T SettingsStore::ReadSetting(void* address, int32_t type, const std::string& key, const T& def, Convert convert) {
    // On a clash the document stays as it is and the caller gets its default back; through Bind,
    // the variable thus keeps its current value.
    if (!Register(address, type, key)) return def;
    const json* stored = Find(key);
    if (!stored) {
        // ToJson casts the pointer according to type, so T must be the C++ type that the constant
        // stands for.
        Slot(key) = ToJson(type, &def);
        return def;
    }
    return convert(*stored);
}

// Like the other getters, this ignores the type passed in and registers its own constant, so the
// binding matches the C++ type. The address is recorded but not written: the caller has to store
// the result there, or Save will write whatever the variable holds. Only a JSON boolean is
// accepted; a stored 1 keeps the default.
bool SettingsStore::GetBool(void* address, int32_t, const std::string& key, bool def) {
    return ReadSetting(address, kSettingBool, key, def, [&](const json& v) { return v.is_boolean() ? v.get<bool>() : def; });
}
uint8_t SettingsStore::GetUInt8(void* address, int32_t, const std::string& key, uint8_t def) {
    return ReadSetting(address, kSettingUInt8, key, def, [&](const json& v) { return ToIntegral<uint8_t>(v, true, def); });
}
int32_t SettingsStore::GetInt(void* address, int32_t, const std::string& key, int32_t def) {
    return ReadSetting(address, kSettingInt, key, def, [&](const json& v) { return ToIntegral<int32_t>(v, true, def); });
}
// A stored boolean keeps the default here, whereas the narrower integer getters read it as 1 or 0.
int64_t SettingsStore::GetInt64(void* address, int32_t, const std::string& key, int64_t def) {
    return ReadSetting(address, kSettingInt64, key, def, [&](const json& v) { return ToIntegral<int64_t>(v, false, def); });
}
uint32_t SettingsStore::GetUInt(void* address, int32_t, const std::string& key, uint32_t def) {
    return ReadSetting(address, kSettingUInt, key, def, [&](const json& v) { return ToIntegral<uint32_t>(v, true, def); });
}
float SettingsStore::GetFloat(void* address, int32_t, const std::string& key, float def) {
    return ReadSetting(address, kSettingFloat, key, def, [&](const json& v) { return ToFloat(v, def); });
}
double SettingsStore::GetDouble(void* address, int32_t, const std::string& key, double def) {
    return ReadSetting(address, kSettingDouble, key, def, [&](const json& v) { return ToDouble(v, def); });
}
std::string SettingsStore::GetString(void* address, int32_t, const std::string& key, const std::string& def) {
    return ReadSetting(address, kSettingString, key, def,
                       [&](const json& v) { return v.is_string() ? v.get<std::string>() : def; });
}
Vec3 SettingsStore::GetVec3(void* address, int32_t, const std::string& key, Vec3 def) {
    // Members are read in order until one is missing or not a number; the rest stay 0.
    return ReadSetting(address, kSettingVec3, key, def, [](const json& v) {
        Vec3 r{0, 0, 0};
        from_json(v, r);
        return r;
    });
}
Vec4 SettingsStore::GetVec4(void* address, int32_t, const std::string& key, Vec4 def) {
    // All four members or (0, 0, 0, 0).
    return ReadSetting(address, kSettingVec4, key, def, [](const json& v) {
        Vec4 r{0, 0, 0, 0};
        from_json(v, r);
        return r;
    });
}
// A matrix value that is not an object with a matrix text keeps the default.
Mat3 SettingsStore::GetMat3(void* address, int32_t, const std::string& key, const Mat3& def) {
    return ReadSetting(address, kSettingMat3, key, def, [&](const json& v) {
        Mat3 r = def;
        from_json(v, r);
        return r;
    });
}
Mat4 SettingsStore::GetMat4(void* address, int32_t, const std::string& key, const Mat4& def) {
    return ReadSetting(address, kSettingMat4, key, def, [&](const json& v) {
        Mat4 r = def;
        from_json(v, r);
        return r;
    });
}

// The variable's current value serves as the default, so it must be initialised before the call.
// An unknown type is ignored and nothing is registered.
void SettingsStore::Bind(void* address, int32_t type, const std::string& key) {
    switch (type) {
        case kSettingBool: At<bool>(address) = GetBool(address, type, key, At<bool>(address)); break;
        case kSettingUInt8: At<uint8_t>(address) = GetUInt8(address, type, key, At<uint8_t>(address)); break;
        case kSettingInt: At<int32_t>(address) = GetInt(address, type, key, At<int32_t>(address)); break;
        case kSettingInt64: At<int64_t>(address) = GetInt64(address, type, key, At<int64_t>(address)); break;
        case kSettingUInt: At<uint32_t>(address) = GetUInt(address, type, key, At<uint32_t>(address)); break;
        case kSettingFloat: At<float>(address) = GetFloat(address, type, key, At<float>(address)); break;
        case kSettingDouble: At<double>(address) = GetDouble(address, type, key, At<double>(address)); break;
        case kSettingString:
            At<std::string>(address) = GetString(address, type, key, At<std::string>(address));
            break;
        case kSettingVec3: At<Vec3>(address) = GetVec3(address, type, key, At<Vec3>(address)); break;
        case kSettingVec4: {
            // Vec4 or Quat: the same four floats.
            Vec4 v;
            std::memcpy(&v, address, sizeof v);
            v = GetVec4(address, type, key, v);
            std::memcpy(address, &v, sizeof v);
            break;
        }
        case kSettingMat3: At<Mat3>(address) = GetMat3(address, type, key, At<Mat3>(address)); break;
        case kSettingMat4: At<Mat4>(address) = GetMat4(address, type, key, At<Mat4>(address)); break;
        default: break;
    }
}

// Looks at the document without binding a variable or adding a default. When the key is absent or
// not a boolean, out is left alone.
bool SettingsStore::TryGetBool(bool& out, const std::string& key) const {
    const json* stored = Find(key);
    if (!stored || !stored->is_boolean()) return false;
    out = stored->get<bool>();
    return true;
}

// Returns true only when the file was read and holds an object or null. Each failure leaves the
// document as it was, so values already in it survive.
bool SettingsStore::Load(const std::string& folder) {
    mFolder = folder;
    mProtectFile = false;
    if (folder.empty()) {
        mPath.clear();
        return false;
    }
    // The path is set before the file is looked for, so that a later Save can create a file that
    // does not exist yet.
    mPath = folder.back() == '/' ? folder + mFileName : folder + "/" + mFileName;

    std::error_code ec;
    const fs::file_status status = fs::status(fs::u8path(mPath), ec);
    // Absent, unreachable (no access) or not a plain file: nothing to read.
    if (ec || !fs::is_regular_file(status)) return false;

    std::string text;
    if (!ReadWhole(mPath, text)) return false;

    json parsed;
    // An empty file also ends up in the handler, because the parser needs at least one value.
    try {
        std::istringstream in(text);
        in >> parsed;  // one value; what follows it is not examined
    } catch (const json::exception& e) {
        MoveAside(e.what());
        return false;
    }
    // A bare null counts as an empty settings file: nothing is merged and nothing is moved.
    if (parsed.is_null()) return true;
    if (!parsed.is_object()) {
        MoveAside(std::string("the text is a JSON ") + parsed.type_name() + ", not an object");
        return false;
    }
    if (!mDocument.is_object()) mDocument = json::object();
    // Keys from the file win and the others stay: {a:1, b:2} merged with {b:3} gives {a:1, b:3}.
    // Nested objects merge member by member, and a member that is null in the file removes its
    // key.
    mDocument.merge_patch(parsed);
    return true;
}

// Tries the plain suffix first, then the suffix with .1 up to .99, and takes the first free name,
// so earlier damaged files are kept.
void SettingsStore::MoveAside(const std::string& reason) {
    const fs::path file = fs::u8path(mPath);
    std::error_code ec;
    std::string aside;
    for (int i = 0; i < 100 && aside.empty(); ++i) {
        std::string candidate = mPath + kDamagedSuffix + (i ? "." + std::to_string(i) : std::string());
        // symlink_status does not follow links, so a dangling link counts as a taken name. The
        // type is tested instead of ec because a missing file may set ec as well.
        const fs::file_status st = fs::symlink_status(fs::u8path(candidate), ec);
        if (st.type() == fs::file_type::not_found) aside = candidate;
    }
    bool moved = false;
    if (!aside.empty()) {
        fs::rename(file, fs::u8path(aside), ec);
        moved = !ec;
        // If renaming fails, a copy is enough: the original stays in place, but its content is
        // preserved and Save may replace it.
        if (!moved) moved = fs::copy_file(file, fs::u8path(aside), ec) && !ec;
    }
    if (moved) {
        LogError("Settings file '" + mPath + "' could not be read (" + reason + "); it was moved to '" + aside +
                 "' and the settings start from their defaults.");
    } else {
        // The flag holds until the next Load or Reset.
        mProtectFile = true;
        LogError("Settings file '" + mPath + "' could not be read (" + reason +
                 ") nor moved aside; it is kept and settings are not saved over it.");
    }
}

// The variables are copied into the document before any check, so it is up to date even when
// nothing can be written. Keys without a binding, such as those merged from the file, are written
// back too.
bool SettingsStore::Save() {
    for (const SettingBinding& b : mBindings) Slot(b.key) = ToJson(b.type, b.address);
    // With no settings there is nothing to store, which counts as success and creates no file.
    if (mDocument.is_null() || mDocument.empty()) return true;
    if (mPath.empty()) return false;
    if (mProtectFile) {
        LogError("Settings not saved: '" + mPath + "' holds a damaged settings file that could not be moved aside.");
        return false;
    }

    std::string text;
    try {
        // Strict mode throws on invalid UTF-8, which lets the fallback log the loss before
        // replacing the bad bytes.
        text = mDocument.dump(4, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        // A text setting that is not valid UTF-8: written with replacement characters.
        LogError("Settings hold text that is not valid UTF-8; it is saved with replacement characters.");
        text = mDocument.dump(4, ' ', false, json::error_handler_t::replace);
    }
    text += '\n';
    const bool written = WriteFileAtomically(mPath, [&text](StreamHolder& holder) {
        holder.OutputStream()->write(text.data(), static_cast<std::streamsize>(text.size()));
        return true;
    });
    if (!written) {
        LogError("Settings could not be written to '" + mPath + "'.");
        return false;
    }
    return true;
}

}  // namespace LMX
