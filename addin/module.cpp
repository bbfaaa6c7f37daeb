/*
 * Serves the add-in's COM classes from its shared library. The exported entry points look a class
 * id up in a table of creators, and the class object found there is made on first request and then
 * kept. Registration and its removal run the same registry scripts with the library's path and ids
 * filled in. The exported command functions forward to the connected command object, or to a fresh
 * one when none is held. A static object builds the add-in as the library loads and cleans up
 * libcurl as it unloads.
 */
#include "addin/module.h"

#include <clocale>
#include <curl/curl.h>
#include <locale.h>

#include <memory>
#include <mutex>

#include "addin/commands.h"
#include "addin/macro_feature.h"
#include "addin/doc_view.h"
#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/guids.h"
#include "addin/main.h"
#include "addin/registry_scripts.h"
#include "framework/log.h"
#include "pages/page_host.h"
#include "platform/com/registry.h"
#include "platform/win32/files.h"

#define KLV_EXPORT extern "C" __attribute__((visibility("default")))

namespace KLV {

namespace {

// A class object of static lifetime, made once per class on its first request. Like the class
// objects of a module's object map, it does not hold the module lock itself: only live objects
// and LockServer do.
class CachedClassFactory final : public com::IClassFactory {
public:
    explicit CachedClassFactory(std::function<com::IUnknown*()> creator) : creator_(std::move(creator)) {}
    com::HRESULT QueryInterface(const com::IID& riid, void** out) override {
        if (!out) return com::E_POINTER;
        if (riid == com::IUnknown::iid || riid == com::IClassFactory::iid) {
            *out = static_cast<com::IClassFactory*>(this);
            return com::S_OK;
        }
        *out = nullptr;
        return com::E_NOINTERFACE;
    }
    // The counts are constants because the ClassEntry owns this object and Release never frees it.
    // That is also why QueryInterface hands out the pointer without calling AddRef.
    com::ULONG AddRef() override { return 2; }
    com::ULONG Release() override { return 1; }
    com::HRESULT CreateInstance(com::IUnknown* outer, const com::IID& riid, void** object) override {
        if (!object) return com::E_POINTER;
        *object = nullptr;
        if (outer) return com::CLASS_E_NOAGGREGATION;
        com::IUnknown* created = creator_ ? creator_() : nullptr;
        if (!created) return com::E_OUTOFMEMORY;
        // This reference keeps the new object alive during QueryInterface. On success the caller's
        // own reference remains after the Release below; on failure nothing is left held here.
        created->AddRef();
        const com::HRESULT hr = created->QueryInterface(riid, object);
        created->Release();
        return hr;
    }
    com::HRESULT LockServer(bool lock) override {
        // DllCanUnloadNow reads this count, so each lock must be matched by an unlock before the
        // library reports that it can go.
        if (lock) com::ModuleLock::Lock();
        else com::ModuleLock::Unlock();
        return com::S_OK;
    }
    ~CachedClassFactory() override = default;

private:
    std::function<com::IUnknown*()> creator_;
};

// What the table holds for one class id. The factory stays null until GetClassObject is first
// asked for it; map entries do not move, and the factory is on the heap, so pointers handed out
// stay valid as classes are added.
struct ClassEntry {
    std::function<com::IUnknown*()> creator;
    std::unique_ptr<CachedClassFactory> factory;
};

// Guards the map returned by Classes(); take it before touching the map or an entry.
std::mutex gClassesMutex;
// A function-local static is built on first use, so a class can be added even while other static
// objects are still being initialised.
std::map<com::CLSID, ClassEntry>& Classes() {
    static std::map<com::CLSID, ClassEntry> classes;
    return classes;
}

template <class T, class I>
std::function<com::IUnknown*()> CreatorOf() {
    return [] { return static_cast<com::IUnknown*>(static_cast<I*>(T::Create())); };
}

void AddOwnClasses() {
    AddCreatableClass(kClsidKLVMain, CreatorOf<CKLVMain, IKLVMain>());
    AddCreatableClass(kClsidKLVUIMain, CreatorOf<CKLVUIMain, IKLVUIMain>());
    AddCreatableClass(kClsidKLVEvents, CreatorOf<CKLVEvents, IKLVEvents>());
    AddCreatableClass(kClsidSwDocument, CreatorOf<CSwDocument, ISwDocument>());
    AddCreatableClass(kClsidDocView, CreatorOf<CDocView, IDocView>());
    AddCreatableClass(kClsidUserPropertyManagerPage, CreatorOf<CUserPropertyManagerPage, IUserPropertyManagerPage>());
    AddCreatableClass(kClsidKLVComFeature, CreatorOf<CSwComFeature, host::ISwComFeature>());
}

// The script syntax quotes texts with '; a quote inside a replaced text is doubled so that a
// folder name can never end the text early and change what the script writes.
std::string Quoted(const std::string& text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        // The folder o'neil becomes o''neil.
        if (c == '\'') out.push_back('\'');
    }
    return out;
}

// Registration runs under the system's default locale, whatever the calling thread uses.
class SystemLocaleScope {
public:
    SystemLocaleScope() {
        // The empty name selects the locale set in the environment. That fails when the locale is
        // not installed, and "C" is then used instead.
        locale_ = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
        if (!locale_) locale_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        // uselocale switches the calling thread only and returns what it used before, kept for the
        // destructor.
        if (locale_) previous_ = uselocale(locale_);
    }
    ~SystemLocaleScope() {
        if (locale_) {
            // The thread must leave the locale before it is freed, since freeing one still in use
            // is undefined.
            uselocale(previous_);
            freelocale(locale_);
        }
    }
    SystemLocaleScope(const SystemLocaleScope&) = delete;
    SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

private:
    locale_t locale_ = static_cast<locale_t>(nullptr);
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace

void AddCreatableClass(const com::CLSID& clsid, std::function<com::IUnknown*()> creator) {
    std::lock_guard lock(gClassesMutex);
    ClassEntry& entry = Classes()[clsid];
    // The first creator for an id wins and later ones are ignored. The add-in's own classes are
    // added at the first valid GetClassObject call, so a creator added earlier under the same id
    // takes precedence.
    if (!entry.creator) entry.creator = std::move(creator);
}

com::HRESULT GetClassObject(const com::CLSID& clsid, const com::IID& iid, void** object) {
    if (!object) return com::E_POINTER;
    *object = nullptr;
    static std::once_flag own;
    // This must finish before the lock below is taken: AddOwnClasses locks the same mutex for each
    // class, and std::mutex is not recursive, so the other order would deadlock.
    std::call_once(own, AddOwnClasses);
    std::lock_guard lock(gClassesMutex);
    auto it = Classes().find(clsid);
    if (it == Classes().end() || !it->second.creator) return com::CLASS_E_CLASSNOTAVAILABLE;
    if (!it->second.factory) it->second.factory = std::make_unique<CachedClassFactory>(it->second.creator);
    return it->second.factory->QueryInterface(iid, object);
}

std::filesystem::path ModulePath() {
    // The function's own address lies inside this library, so the lookup finds the library and not
    // the host's executable.
    return win32::ModulePath(win32::ModuleFromAddress(reinterpret_cast<const void*>(&ModulePath)));
}

std::map<std::string, std::string> RegistryReplacements() {
    const std::filesystem::path module = ModulePath();
    return {
        {"MODULE", Quoted(module.string())},
        {"MODULEDIR", Quoted(module.parent_path().string())},
        {"CLSID_KLVMAIN", com::GuidToString(kClsidKLVMain)},
        {"CLSID_KLVCOMFEATURE", com::GuidToString(kClsidKLVComFeature)},
        {"LIBID", com::GuidToString(kLibId)},
        {"IID_IKLVMAIN", com::GuidToString(kIidIKLVMain)},
        {"IID_IKLVUIMAIN", com::GuidToString(kIidIKLVUIMain)},
        {"IID_IKLVEVENTS", com::GuidToString(kIidIKLVEvents)},
        {"IID_ISWDOCUMENT", com::GuidToString(kIidISwDocument)},
        {"IID_IDOCVIEW", com::GuidToString(kIidIDocView)},
        {"IID_IPMPAGEHANDLER", com::GuidToString(kIidIPMPageHandler)},
        {"IID_IUSERPROPERTYMANAGERPAGE", com::GuidToString(kIidIUserPropertyManagerPage)},
    };
}

com::HRESULT RegisterServer(bool registering) {
    // Declared first so that the locale covers the replacements and all scripts, and is restored
    // on return or on an exception.
    SystemLocaleScope locale;
    const auto replacements = RegistryReplacements();
    com::HRESULT result = com::S_OK;
    // Only the add-in class and the macro-feature class write registry data; every other class's
    // script is empty.
    for (const char* script : {kKLVMainScript, kKLVComFeatureScript, kKLVLibScript}) {
        const com::HRESULT hr = com::RunRegistryScript(script, replacements, registering);
        // A failing script does not stop the later ones; the first failure is what the caller
        // gets.
        if (com::Failed(hr) && com::Succeeded(result)) result = hr;
    }
    return result;
}

}  // namespace KLV

// ---- the library's exports ----

KLV_EXPORT com::HRESULT DllCanUnloadNow() { return com::ModuleLock::Count() == 0 ? com::S_OK : com::S_FALSE; }

KLV_EXPORT com::HRESULT DllGetClassObject(const com::CLSID* clsid, const com::IID* iid, void** object) {
    if (!clsid || !iid || !object) return com::E_POINTER;
    return KLV::GetClassObject(*clsid, *iid, object);
}

KLV_EXPORT com::HRESULT DllRegisterServer() {
    // The guard turns an exception into a failure code, so none leaves through the exported C
    // function.
    return KLV::GuardHostCall("DllRegisterServer", [] { return KLV::RegisterServer(true); });
}

KLV_EXPORT com::HRESULT DllUnregisterServer() {
    return KLV::GuardHostCall("DllUnregisterServer", [] { return KLV::RegisterServer(false); });
}

namespace {
// The returned pointer holds a reference until the calling statement ends, so an object made for a
// single call outlives that call.
com::ComPtr<KLV::CKLVUIMain> CommandObject() {
    KLV::CKLVUIMain* held = KLV::Globals().commandObject;
    return held ? com::ComPtr<KLV::CKLVUIMain>(held) : KLV::CKLVUIMain::Make();
}
}  // namespace

KLV_EXPORT com::HRESULT MeshSelectedEnabled(std::int32_t* state) { return CommandObject()->MeshSelectedEnabled(state); }
KLV_EXPORT com::HRESULT ShowHideMesh() { return CommandObject()->ShowHideMesh(); }
KLV_EXPORT com::HRESULT ZoomToMesh() { return CommandObject()->ZoomToMesh(); }

// Ask the graphics drivers of a machine with two adapters for the discrete one.
extern "C" {
__attribute__((visibility("default"))) std::int32_t NvOptimusEnablement = 1;
__attribute__((visibility("default"))) std::int32_t AmdPowerXpressRequestHighPerformance = 1;
}

// The library's one load-time initialiser: the framework's objects in their fixed order, then the
// add-in's. libcurl's global state goes at unload.
namespace {
struct LibraryLifetime {
    LibraryLifetime() { KLV::BuildAddinAtLoad(); }
    ~LibraryLifetime() { curl_global_cleanup(); }
};
// The language sets no order between this object and namespace-scope objects of other source
// files, so BuildAddinAtLoad must not rely on those being constructed.
LibraryLifetime gLibraryLifetime;
}  // namespace
