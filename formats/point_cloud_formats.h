// Point-cloud formats added to the run-time registry at every renderer initialisation.
#pragma once

#include <string>

#include "formats/text_lines.h"
#include "framework/mesh.h"

namespace LMX {

// A point-cloud read that failed: resets the import's current side-data record, so no later file
// inherits its offset, logs "<format> read failed: <path>: <why>" and answers false.
bool FailPointCloudRead(const char* format, const std::string& path, const std::string& why);
// For a reader's catch (...): clears the mesh and reports the exception being handled.
bool FailPointCloudReadOnException(const char* format, const std::string& path, LMXMesh& mesh);

// The global offset of a file whose first valid point is p (after pose and scale): (0, 0, 0) when
// p lies within farDistance of the origin, otherwise p rounded to float, so that the offset the
// import keeps in float (the entity's translation) is exactly the one taken from every point.
void ChooseGlobalOffset(const double p[3], double farDistance, double offset[3]);

// The offset of a reader that meets its points one at a time (the text readers), chosen as every
// reader chooses it: by ChooseGlobalOffset at the first finite point, with the distance of the
// import's file unit (ImportSourceState::FarDistanceInFileNumbers). Take() subtracts it from each
// point in double precision; Keep(), once the file is read, hands a far offset to the import's
// current record, which the import makes the entity's translation.
class FarOffset {
public:
    FarOffset();
    Vec3 Take(const double p[3]) {
        if (!mChosen) Choose(p);
        return {FloatOfNumber(p[0] - mOffset[0]), FloatOfNumber(p[1] - mOffset[1]), FloatOfNumber(p[2] - mOffset[2])};
    }
    // Chooses the offset at p, unless p is not finite or lies beyond the single-precision range
    // the offset is kept in (the file is then refused for it); true when chosen.
    bool Choose(const double p[3]);
    const double* Offset() const { return mOffset; }
    void Keep() const;

private:
    double mFarDistance;
    double mOffset[3] = {0, 0, 0};
    bool mChosen = false;
};

// Registers the point-cloud formats in their fixed order; refusals (already registered) are
// ignored. True.
bool RegisterPointCloudFormats();
// Calls RegisterPointCloudFormats; 0.
int InitMeshFormats();

}  // namespace LMX
