#include "addin/commands.h"

#include "addin/globals.h"
#include "addin/guard.h"
#include "framework/log.h"

namespace KLV {


CKLVUIMain::CKLVUIMain() {
    table.Add(u"MeshSelectedEnabled", 2, [this](com::DISPPARAMS& p, com::VARIANT*) {
        int32_t state = 0;
        HRESULT hr = MeshSelectedEnabled(&state);
        com::SetOutInt(p, 0, state);
        return hr;
    });
    table.Add(u"ShowHideMesh", 24, [this](com::DISPPARAMS&, com::VARIANT*) { return ShowHideMesh(); });
    table.Add(u"ZoomToMesh", 40, [this](com::DISPPARAMS&, com::VARIANT*) { return ZoomToMesh(); });
}

HRESULT CKLVUIMain::MeshSelectedEnabled(int32_t* state) {
    return GuardHostCall("CKLVUIMain::MeshSelectedEnabled", [&] {
        if (state) *state = 0;  // no mesh commands yet
        return com::S_OK;
    });
}

HRESULT CKLVUIMain::ShowHideMesh() {
    return GuardHostCall("CKLVUIMain::ShowHideMesh", [] { return com::S_OK; });
}

HRESULT CKLVUIMain::ZoomToMesh() {
    return GuardHostCall("CKLVUIMain::ZoomToMesh", [] { return com::S_OK; });
}

bool BuildCommandGroup() {
    return Globals().commandManager != nullptr;
}

bool RemoveCommandGroup() {
    if (!Globals().commandManager) com::ThrowComError(com::E_POINTER, "no command manager");
    return true;
}

}  // namespace KLV
