// The add-in's own COM objects: dispatch interfaces of the type library (no methods of their own
// except the command object's), and a base that answers IDispatch from a table of members.
#pragma once

#include "addin/guids.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

namespace KLV {

using com::ComPtr;
using com::HRESULT;

struct IKLVMain : com::IDispatch {
    static constexpr com::IID iid = kIidIKLVMain;
    using Base = com::IDispatch;
};
struct IKLVUIMain : com::IDispatch {
    static constexpr com::IID iid = kIidIKLVUIMain;
    using Base = com::IDispatch;
};
struct IKLVEvents : com::IDispatch {
    static constexpr com::IID iid = kIidIKLVEvents;
    using Base = com::IDispatch;
};
struct ISwDocument : com::IDispatch {
    static constexpr com::IID iid = kIidISwDocument;
    using Base = com::IDispatch;
};
struct IDocView : com::IDispatch {
    static constexpr com::IID iid = kIidIDocView;
    using Base = com::IDispatch;
};
struct IPMPageHandler : com::IDispatch {
    static constexpr com::IID iid = kIidIPMPageHandler;
    using Base = com::IDispatch;
};
struct IUserPropertyManagerPage : com::IDispatch {
    static constexpr com::IID iid = kIidIUserPropertyManagerPage;
    using Base = com::IDispatch;
};

// A COM object whose IDispatch answers from `table`: members by name (command callbacks) and by
// dispid (event sinks). The object reports no type information.
template <class Derived, class... Is>
class DispatchObject : public com::ComObject<Derived, Is...> {
public:
    HRESULT GetTypeInfoCount(std::uint32_t* count) override {
        if (!count) return com::E_POINTER;
        *count = 0;
        return com::S_OK;
    }
    HRESULT GetIDsOfNames(const com::OLECHAR* name, com::DISPID* dispid) override {
        return table.GetIDsOfNames(name, dispid);
    }
    HRESULT Invoke(com::DISPID dispid, std::uint16_t, com::DISPPARAMS* params, com::VARIANT* result) override {
        com::DISPPARAMS none;
        return table.Invoke(dispid, params ? params : &none, result);
    }

protected:
    com::DispatchTable table;
};

}  // namespace KLV
