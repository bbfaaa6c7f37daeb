// The command object handed to the host at connect: the host calls its command and enable
// callbacks by name through its dispatch interface. Also the command group that carries them.
#pragma once

#include <cstdint>

#include "addin/com_object.h"

namespace KLV {

class CKLVUIMain : public DispatchObject<CKLVUIMain, IKLVUIMain> {
public:
    CKLVUIMain();

    // Enable state: 0 disabled, 1 enabled, 3 enabled and checked.
    HRESULT MeshSelectedEnabled(int32_t* state);
    HRESULT ShowHideMesh();
    HRESULT ZoomToMesh();

    bool hideSolids = false;
};

// Builds the command group, its items, the context-menu items and the command tabs; false when
// the group cannot be built.
bool BuildCommandGroup();
// Removes what BuildCommandGroup made; raises com::ComError(E_POINTER) without a command manager.
bool RemoveCommandGroup();

}  // namespace KLV
