// Side data of geospatial imports that the mesh record has no place for: per-point LAS classes
// and E57 scan numbers, and the global offset taken from coordinates far from the origin. The
// import page, the E57 and LAS readers and writers and the import routine share this one record.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/math.h"

namespace LMX {

struct ImportSourceRecord {
    std::vector<uint8_t> pointClasses;   // LAS class of each kept point, in vertex order
    std::vector<int32_t> pointScanIndex; // E57 scan number of each point, in vertex order
    Vec3 offset{0, 0, 0};                // subtracted from every point by the reader

    // Both lists empty and the offset exactly (0, 0, 0) (a NaN component counts as set).
    bool IsEmpty() const;
    bool HasOffset() const;
};

struct ImportSourceState {
    // Filter entries 0 to 18 are the classes of those numbers.
    static constexpr size_t kLasClassCount = 19;
    // The optional entry after them stands for every class from 32 to 255 (point formats 6 to 10
    // carry them); without it those classes are kept.
    static constexpr size_t kLasHighClassEntry = kLasClassCount;
    static constexpr unsigned kLasFirstHighClass = 32;

    // No survey lies farther from the origin than this (100,000 km, about eight times the
    // Earth's diameter): a file with a point beyond it is refused (its scale or unit is wrong).
    static constexpr double kSurveyLimitMetres = 1.0e8;
    // No scanner resolves a step finer than this (a femtometre, a billion times finer than the
    // finest scanners' micrometre): a file whose stored integers step by less is refused (its
    // scale is wrong, and its coordinates would collapse to a few values or to 0).
    static constexpr double kFinestStepMetres = 1.0e-15;
    // The millimetre, the smallest unit a file is read in.
    static constexpr double kSmallestFileUnitMetres = 0.001;
    // The finest step a writer stores, in the file's numbers: a thousand times coarser than the
    // finest step read in the smallest file unit, so that every file written reads back in any unit.
    static constexpr double kFinestWrittenStep = 1000.0 * kFinestStepMetres / kSmallestFileUnitMetres;

    bool recordPointSources = false;
    // Beyond this distance from the origin, in the file's numbers or in metres, a reader keeps a
    // global offset (FarDistanceInFileNumbers).
    double farFromOriginDistance = 10000.0;
    // Metres per number of the files being read (or written): the import's File Units, or the
    // unit an export writes in, while FileUnitScope sets it; otherwise the millimetre, the smallest unit a file is read in, so that without a known
    // unit only what lies beyond any survey in every unit is refused.
    double fileUnitMetres = kSmallestFileUnitMetres;
    std::vector<bool> lasClassFilter = std::vector<bool>(kLasClassCount, true);
    std::unordered_map<std::string, ImportSourceRecord> perEntity;
    ImportSourceRecord current;

    static ImportSourceState& Instance();

    // farFromOriginDistance in the numbers of the files being read: a file in a unit larger than
    // the metre is far at the same distance in metres.
    double FarDistanceInFileNumbers() const;
    // kSurveyLimitMetres in the numbers of the files being read.
    double SurveyLimitInFileNumbers() const { return kSurveyLimitMetres / fileUnitMetres; }
    // kFinestStepMetres in the numbers of the files being read.
    double FinestStepInFileNumbers() const { return kFinestStepMetres / fileUnitMetres; }

    // Whether the LAS reader keeps a point of this class (0 to 255). Classes 19 to 31 and classes
    // beyond the filter's length are dropped; 32 and above follow the high-class entry.
    bool KeepsLasClass(uint8_t classification) const;
    // After one file was read into an entity: a non-empty current record moves into perEntity
    // under the entity's name and current starts empty again. True when something was stored.
    bool StoreCurrentFor(const std::string& entityName);
    // The end of an import run: perEntity and current emptied.
    void EndImportRun();
    // Back to the state at load (tests).
    void Reset() { *this = ImportSourceState(); }
};

// Sets the unit of the files read (or written) while it lives (metres per file number); restores
// the one before it.
class FileUnitScope {
public:
    explicit FileUnitScope(double metresPerFileUnit);
    ~FileUnitScope();
    FileUnitScope(const FileUnitScope&) = delete;
    FileUnitScope& operator=(const FileUnitScope&) = delete;

private:
    double mPrevious;
};

}  // namespace LMX
