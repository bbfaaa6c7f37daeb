/*
 * Keeps the import's shared side data in one process-wide state: readers fill current,
 * StoreCurrentFor moves it to an entity, and EndImportRun drops everything.
 */
#include "framework/import_state.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace LMX {

bool ImportSourceRecord::HasOffset() const { return !(offset.x == 0 && offset.y == 0 && offset.z == 0); }

bool ImportSourceRecord::IsEmpty() const { return pointClasses.empty() && pointScanIndex.empty() && !HasOffset(); }

ImportSourceState& ImportSourceState::Instance() {
    static ImportSourceState state;
    return state;
}

double ImportSourceState::FarDistanceInFileNumbers() const {
    // At 1000 m per unit, 10000 becomes 10 file numbers; units below a metre are held at 1, so the
    // distance stays 10000.
    return farFromOriginDistance / std::max(1.0, fileUnitMetres);
}

bool ImportSourceState::KeepsLasClass(uint8_t classification) const {
    const size_t c = classification;
    if (c >= kLasFirstHighClass)
        return lasClassFilter.size() <= kLasHighClassEntry || lasClassFilter[kLasHighClassEntry];
    return c < kLasClassCount && c < lasClassFilter.size() && lasClassFilter[c];
}

bool ImportSourceState::StoreCurrentFor(const std::string& entityName) {
    if (current.IsEmpty()) return false;
    perEntity[entityName] = std::move(current);
    // The move empties neither the offset nor, by any guarantee, the lists, so a fresh record is
    // assigned.
    current = ImportSourceRecord();
    return true;
}

void ImportSourceState::EndImportRun() {
    perEntity.clear();
    current = ImportSourceRecord();
}

// The previous unit is saved before the change, so nested scopes must end in reverse order.
FileUnitScope::FileUnitScope(double metresPerFileUnit) : mPrevious(ImportSourceState::Instance().fileUnitMetres) {
    // A unit that is not a positive number leaves the one before.
    if (metresPerFileUnit > 0 && metresPerFileUnit < HUGE_VAL) ImportSourceState::Instance().fileUnitMetres = metresPerFileUnit;
}

FileUnitScope::~FileUnitScope() { ImportSourceState::Instance().fileUnitMetres = mPrevious; }

}  // namespace LMX
