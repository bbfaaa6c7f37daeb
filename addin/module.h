// The in-process server: class objects of the add-in's creatable classes, self-registration from
// the registry scripts and the type library's registration.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/com/server.h"

namespace KLV {

// The full path of the add-in's own library file.
std::filesystem::path ModulePath();

// The replacements of the registry scripts (module path, class and interface ids).
std::map<std::string, std::string> RegistryReplacements();

// Registers (or removes) every class's registry data and the type library.
com::HRESULT RegisterServer(bool registering);

// The class object of a class id; CLASS_E_CLASSNOTAVAILABLE for a class the library does not make.
com::HRESULT GetClassObject(const com::CLSID& clsid, const com::IID& iid, void** object);

// Adds a creatable class (its factory is made on first request); the add-in's own classes are
// listed at load.
void AddCreatableClass(const com::CLSID& clsid, std::function<com::IUnknown*()> creator);

}  // namespace KLV
