// The ground: a faded line grid, a chessboard and an axis triad, as system entities of the
// global main project, drawn once their draw flag is set.
#pragma once

#include "framework/math.h"

namespace LMX {

class LMXEntity;

class LMXGround {
public:
    static LMXGround& Instance();

    LMXEntity* gridEntity = nullptr;
    LMXEntity* chessEntity = nullptr;
    LMXEntity* axisEntity = nullptr;
    bool renderGround = false;

    LMXGround();
    LMXGround(const LMXGround&) = delete;
    LMXGround& operator=(const LMXGround&) = delete;

    bool LoadSettings();
    // Builds (or rebuilds, reusing the entities) the ground centred under centre, 2 x size wide.
    void Build(Vec3 centre, float size);
    void FitToBox(Vec3 min, Vec3 max);
    void Clear();
};

}  // namespace LMX
