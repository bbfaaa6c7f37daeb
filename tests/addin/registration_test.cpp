/*
 * Loads the built add-in library the way a host would and checks it from outside, through entry
 * points looked up by name. Registration is judged by the registry keys it leaves and removes, the
 * export list by reading the library's dynamic symbol table, and the COM entry points by the codes
 * and objects they return. The tests open the library through a scoped handle, so function
 * pointers and COM objects taken from it must not be used once that handle has closed.
 */
#include <dlfcn.h>

#include <cstdio>
#include <set>

#include "addin/guids.h"
#include "addin_fixture.h"
#include "platform/com/registry.h"

using namespace kelvane::test;
using com::RegRoot;
using com::Registry;

namespace {

using RegisterFn = com::HRESULT (*)();

// Owns one dlopen handle for the length of a test. RTLD_NOW makes an unresolved symbol fail the
// load itself instead of a later call, and RTLD_LOCAL keeps the library's symbols from resolving
// references in libraries loaded afterwards.
struct Library {
    explicit Library(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
#ifndef __SANITIZE_ADDRESS__
        // Under the leak checker the library stays loaded: once unloaded, the heap blocks its
        // globals point to look unreferenced and would be reported as leaks.
        if (handle) dlclose(handle);
#endif
    }
    // Null means either a failed load or a missing symbol, so tests that assert the handle first
    // can tell the two apart.
    void* Find(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }
    void* handle;
};

// The same text is used as a key name under CLSID and as the value stored under each class's named
// key, so both places must spell the GUID identically.
const std::string kAddinId = com::GuidToString(KLV::kClsidKLVMain);
const std::string kFeatureId = com::GuidToString(KLV::kClsidKLVComFeature);

}  // namespace

using RegistrationTest = AddinTest;

TEST_F(RegistrationTest, RegisterWritesTheAddinAndFeatureKeysAndUnregisterRemovesThem) {
    Library lib(ProductLibraryPath());
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto reg = reinterpret_cast<RegisterFn>(lib.Find("DllRegisterServer"));
    auto unreg = reinterpret_cast<RegisterFn>(lib.Find("DllUnregisterServer"));
    ASSERT_TRUE(reg && unreg);
    ASSERT_EQ(reg(), com::S_OK);

    // Both this path and the registered one are canonicalized before comparison, so a symlink or a
    // relative segment in either spelling does not cause a mismatch.
    const std::string module = std::filesystem::weakly_canonical(ProductLibraryPath()).string();
    EXPECT_EQ(Registry::GetString(RegRoot::ClassesRoot, "KLV.SwAddin"), "Kelvane 2");
    EXPECT_EQ(Registry::GetString(RegRoot::ClassesRoot, "KLV.SwAddin\\CLSID"), kAddinId);
    EXPECT_EQ(Registry::GetString(RegRoot::ClassesRoot, "CLSID\\" + kAddinId), "Kelvane 2");
    auto server = Registry::GetString(RegRoot::ClassesRoot, "CLSID\\" + kAddinId + "\\InprocServer32");
    // Must stop the test here when the value is absent, because the result is dereferenced next.
    ASSERT_TRUE(server);
    EXPECT_EQ(std::filesystem::weakly_canonical(*server).string(), module);
    // The in-process server key carries no threading model.
    EXPECT_FALSE(Registry::GetString(RegRoot::ClassesRoot, "CLSID\\" + kAddinId + "\\InprocServer32", "ThreadingModel"));

    const std::string addinKey = "SOFTWARE\\SolidWorks\\AddIns\\" + kAddinId;
    EXPECT_EQ(Registry::GetDword(RegRoot::LocalMachine, addinKey), 0u);
    EXPECT_EQ(Registry::GetString(RegRoot::LocalMachine, addinKey, "Title"), "Kelvane 2");
    EXPECT_EQ(Registry::GetString(RegRoot::LocalMachine, addinKey, "Description"), "Kelvane 2 AddIn");

    EXPECT_EQ(Registry::GetString(RegRoot::ClassesRoot, "KLV.ComFeature"), "KLVComFeature Class");
    EXPECT_EQ(Registry::GetString(RegRoot::ClassesRoot, "KLV.ComFeature\\CLSID"), kFeatureId);
    EXPECT_EQ(Registry::GetString(RegRoot::ClassesRoot, "CLSID\\" + kFeatureId), "KLVComFeature Class");
    EXPECT_TRUE(Registry::GetString(RegRoot::ClassesRoot, "CLSID\\" + kFeatureId + "\\InprocServer32"));
    EXPECT_EQ(Registry::GetString(RegRoot::ClassesRoot, "TypeLib\\" + com::GuidToString(KLV::kLibId)), "KLVLib");

    // Registering twice changes nothing.
    ASSERT_EQ(reg(), com::S_OK);
    // Counts subkeys rather than reading values, so a second entry left by the repeated
    // registration would show. It also relies on no other add-in being registered beforehand.
    EXPECT_EQ(Registry::SubKeys(RegRoot::LocalMachine, "SOFTWARE\\SolidWorks\\AddIns").size(), 1u);

    ASSERT_EQ(unreg(), com::S_OK);
    // Tests for the key itself, so a key left behind with its values removed still fails.
    EXPECT_FALSE(Registry::KeyExists(RegRoot::ClassesRoot, "CLSID\\" + kAddinId));
    EXPECT_FALSE(Registry::KeyExists(RegRoot::ClassesRoot, "CLSID\\" + kFeatureId));
    EXPECT_FALSE(Registry::KeyExists(RegRoot::LocalMachine, addinKey));
    EXPECT_FALSE(Registry::KeyExists(RegRoot::ClassesRoot, "TypeLib\\" + com::GuidToString(KLV::kLibId)));
    // The host's own keys stay.
    EXPECT_TRUE(Registry::KeyExists(RegRoot::LocalMachine, "SOFTWARE\\SolidWorks\\AddIns"));
}

TEST_F(RegistrationTest, ProductLibraryExportsExactlyTheListedSymbols) {
    Library lib(ProductLibraryPath());
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer",
                             "MeshSelectedEnabled", "ShowHideMesh", "ZoomToMesh"})
        EXPECT_NE(lib.Find(name), nullptr) << name;
    // These two are variables, not functions: dlsym returns the variable's address, which is read
    // through as a 32-bit integer.
    for (const char* name : {"NvOptimusEnablement", "AmdPowerXpressRequestHighPerformance"}) {
        auto* value = static_cast<const std::int32_t*>(lib.Find(name));
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(*value, 1) << name;
    }

    // Every other symbol stays inside: the dynamic symbol table holds the nine exports and nothing
    // else defined by the library.
    std::string command = "nm -D --defined-only '" + ProductLibraryPath() + "'";
    // popen succeeds once the shell starts, even if nm cannot run; the set then stays empty and
    // the final comparison fails.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> defined;
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // The name follows the last space and the kind letter sits just before it. In
        // "0000000000001139 T ZoomToMesh" the last space is at index 18, the kind is index 17, and
        // the name starts at 19.
        const size_t space = s.rfind(' ');
        if (space == std::string::npos) continue;
        const char kind = space >= 1 ? s[space - 1] : ' ';
        if (kind == 'A') continue;  // version nodes
        defined.insert(s.substr(space + 1));
    }
    pclose(pipe);
    const std::set<std::string> expected{"DllCanUnloadNow",     "DllGetClassObject", "DllRegisterServer",
                                         "DllUnregisterServer", "MeshSelectedEnabled", "ShowHideMesh",
                                         "ZoomToMesh",          "NvOptimusEnablement",
                                         "AmdPowerXpressRequestHighPerformance"};
    // Set equality fails both for a missing export and for an extra one.
    EXPECT_EQ(defined, expected);
}

TEST_F(RegistrationTest, ExportedCommandFunctionsAnswerWithoutAConnection) {
    Library lib(ProductLibraryPath());
    ASSERT_NE(lib.handle, nullptr);
    auto enabled = reinterpret_cast<com::HRESULT (*)(std::int32_t*)>(lib.Find("MeshSelectedEnabled"));
    auto zoom = reinterpret_cast<com::HRESULT (*)()>(lib.Find("ZoomToMesh"));
    ASSERT_TRUE(enabled && zoom);
    // Starts at a value other than the expected 0, so the check proves that the call wrote the
    // result.
    std::int32_t state = 7;
    EXPECT_EQ(enabled(&state), com::S_OK);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(zoom(), com::S_OK);
    auto canUnload = reinterpret_cast<com::HRESULT (*)()>(lib.Find("DllCanUnloadNow"));
    EXPECT_EQ(canUnload(), com::S_OK);
}

TEST_F(RegistrationTest, ClassObjectsForKnownClassesOnly) {
    // Declared before the COM pointers, so it is destroyed after them and their final releases
    // still run code that is loaded.
    Library lib(ProductLibraryPath());
    auto get = reinterpret_cast<com::DllGetClassObjectFn>(lib.Find("DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    com::ComPtr<com::IClassFactory> a, b;
    ASSERT_EQ(get(&KLV::kClsidKLVMain, &com::IClassFactory::iid, a.PutVoid()), com::S_OK);
    ASSERT_EQ(get(&KLV::kClsidKLVMain, &com::IClassFactory::iid, b.PutVoid()), com::S_OK);
    EXPECT_EQ(a.Get(), b.Get());  // one class object per class
    const com::CLSID unknown = com::Guid("{00000000-1111-2222-3333-444444444444}");
    com::ComPtr<com::IClassFactory> c;
    EXPECT_EQ(get(&unknown, &com::IClassFactory::iid, c.PutVoid()), com::CLASS_E_CLASSNOTAVAILABLE);
    // An object made by the class object keeps the library loaded until it goes.
    com::ComPtr<host::ISwAddin> addin;
    ASSERT_EQ(a->CreateInstance(nullptr, host::ISwAddin::iid, addin.PutVoid()), com::S_OK);
    auto canUnload = reinterpret_cast<com::HRESULT (*)()>(lib.Find("DllCanUnloadNow"));
    // S_FALSE is also a success code, so the exact value is compared; a plain success test could
    // not tell it from S_OK.
    EXPECT_EQ(canUnload(), com::S_FALSE);
    addin = nullptr;
    // Both factory pointers are still held here, so S_OK also shows that references to the class
    // object do not keep the library loaded.
    EXPECT_EQ(canUnload(), com::S_OK);
}
