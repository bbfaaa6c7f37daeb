// The settings file, read and bound to variables of every type.
#include <string>

#include "framework/math.h"
#include "framework/settings.h"
#include "fuzz/fuzz_input.h"

// Loads the input as the settings file and binds a few short keys to variables of many types. The
// store is a singleton that outlives the run, so it is reset before loading and again at the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LMX::SettingsStore& store = LMX::SettingsStore::Instance();
    store.Reset();
    kelvane::fuzz::WriteInput(store.GetFileName(), data, size);
    store.Load(kelvane::fuzz::Folder().string());
    bool b = false;
    uint8_t u8 = 0;
    int32_t i = 0;
    int64_t i64 = 0;
    uint32_t u = 0;
    float f = 0;
    double d = 0;
    std::string s;
    LMX::Vec3 v3{};
    LMX::Vec4 v4{};
    LMX::Mat3 m3;
    LMX::Mat4 m4;
    // Keys a fuzzed document can reach with short names.
    for (const char* key : {"a", "b", "c", "d"}) {
        // The same key goes to each type in turn, so a stored value also meets types it does not
        // fit.
        store.Bind(b, key);
        store.Bind(u8, key);
        store.Bind(i, key);
        store.Bind(i64, key);
        store.Bind(u, key);
        store.Bind(f, key);
        store.Bind(d, key);
        store.Bind(s, key);
        store.Bind(v3, key);
        store.Bind(v4, key);
        store.Bind(m3, key);
        store.Bind(m4, key);
    }
    store.Reset();
    return 0;
}
