// Reference-counted objects with interface query by IID, the dispatch interface and smart pointers.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "platform/com/types.h"
#include "platform/com/variant.h"

namespace com {

// Every interface declares its IID as `static constexpr IID iid`.
template <class T>
constexpr const IID& IidOf() { return T::iid; }

struct IUnknown {
  static constexpr IID iid = Guid("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const IID& riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  // Typed query: `unk->QueryInterface(&ptr)` for a `T*`.
  template <class T>
  HRESULT QueryInterface(T** object) {
    return QueryInterface(IidOf<T>(), reinterpret_cast<void**>(object));
  }

 protected:
  virtual ~IUnknown() = default;
};

// Invocation flags.
constexpr std::uint16_t DISPATCH_METHOD = 1;
constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;
constexpr DISPID DISPID_UNKNOWN = -1;

// The arguments of one dispatch call, in call order: args[0] is the first argument.
// An out argument is a VARIANT of type VT_BYREF | type that points at the caller's storage.
struct DISPPARAMS {
  VARIANT* args = nullptr;
  std::uint32_t count = 0;
};

// Dispatch by name and by dispid. The host calls command and enable callbacks by name
// (GetIDsOfNames, then Invoke) and raises events on sinks by dispid.
struct IDispatch : IUnknown {
  static constexpr IID iid = Guid("{00020400-0000-0000-C000-000000000046}");
  // Number of type descriptions the object offers (0 or 1).
  virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
  // The dispid of a member name; DISP_E_UNKNOWNNAME when the object has none of that name.
  virtual HRESULT GetIDsOfNames(const OLECHAR* name, DISPID* dispid) = 0;
  virtual HRESULT Invoke(DISPID dispid, std::uint16_t flags, DISPPARAMS* params, VARIANT* result) = 0;
};

// Counted reference to an interface (the smart pointer the add-in holds host interfaces in).
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.Get())) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& o) { ComPtr(o).Swap(*this); return *this; }
  ComPtr& operator=(ComPtr&& o) noexcept { ComPtr(std::move(o)).Swap(*this); return *this; }
  ComPtr& operator=(T* p) { ComPtr(p).Swap(*this); return *this; }
  ComPtr& operator=(std::nullptr_t) { Reset(); return *this; }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  operator T*() const { return p_; }

  // Releases what is held and answers the slot for an out-parameter.
  T** Put() { Reset(); return &p_; }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  void Reset() { if (auto p = std::exchange(p_, nullptr)) p->Release(); }
  // Takes over a reference without adding one.
  void Attach(T* p) { Reset(); p_ = p; }
  // Gives the reference up without releasing it.
  T* Detach() { return std::exchange(p_, nullptr); }
  void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

  // Queries `from` for T; null when it does not answer T.
  template <class U>
  static ComPtr QueryFrom(U* from) {
    ComPtr r;
    if (from) from->QueryInterface(IidOf<T>(), r.PutVoid());
    return r;
  }
  template <class U>
  ComPtr<U> As() const { return ComPtr<U>::QueryFrom(p_); }

 private:
  T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) { return a.Get() == b.Get(); }

// COM identity: two pointers name the same object when their IUnknown answers are equal.
bool SameObject(IUnknown* a, IUnknown* b);

// Lock count of the module (objects alive and explicit locks), read by DllCanUnloadNow. Each
// module (the program, the platform library, every add-in library) counts its own objects.
class __attribute__((visibility("hidden"))) ModuleLock {
 public:
  static void Lock() { ++Counter(); }
  static void Unlock() { --Counter(); }
  static long Count() { return Counter().load(); }

 private:
  static std::atomic<long>& Counter() {
    static std::atomic<long> count{0};
    return count;
  }
};

namespace detail {
template <class Derived, class I>
bool QueryOne(Derived* self, const IID& riid, void** out) {
  if (riid == IidOf<I>()) { *out = static_cast<I*>(self); return true; }
  if constexpr (requires { typename I::Base; }) {
    if constexpr (!std::is_same_v<typename I::Base, IUnknown>) {
      if (riid == IidOf<typename I::Base>()) {
        *out = static_cast<typename I::Base*>(static_cast<I*>(self));
        return true;
      }
    }
  }
  return false;
}
template <class First, class...>
struct FirstOf { using type = First; };
}  // namespace detail

// Implementation of IUnknown for an object implementing the interfaces Is (each derives from
// IUnknown; an interface naming `using Base = X;` also answers X). The reference count starts
// at 0 (the creator takes the first reference); the object deletes itself when it returns to 0.
// Every live object holds one module lock.
template <class Derived, class... Is>
class ComObject : public Is... {
 public:
  ComObject() { ModuleLock::Lock(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(const IID& riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    using Primary = typename detail::FirstOf<Is...>::type;
    if (riid == IidOf<IUnknown>()) {
      *out = static_cast<IUnknown*>(static_cast<Primary*>(static_cast<Derived*>(this)));
    } else {
      Derived* self = static_cast<Derived*>(this);
      bool found = (detail::QueryOne<Derived, Is>(self, riid, out) || ...);
      if (!found) {
        // QueryExtra adds the reference of what it answers itself.
        if (self->QueryExtra(riid, out)) return S_OK;
        *out = nullptr;
        return E_NOINTERFACE;
      }
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  ULONG RefCount() const { return refs_.load(); }

  // Further interfaces answered by a derived class: writes *out with a reference added (to this
  // object or to another object that answers the interface).
  bool QueryExtra(const IID&, void**) { return false; }

  // Creates an object with a reference count of 0.
  template <class... Args>
  static Derived* Create(Args&&... args) { return new Derived(std::forward<Args>(args)...); }
  // Creates an object held by a smart pointer (count 1).
  template <class... Args>
  static ComPtr<Derived> Make(Args&&... args) { return ComPtr<Derived>(Create(std::forward<Args>(args)...)); }

 protected:
  ~ComObject() override { ModuleLock::Unlock(); }

 private:
  std::atomic<ULONG> refs_{0};
};

}  // namespace com
