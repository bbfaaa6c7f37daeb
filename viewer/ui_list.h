// The common state of the viewer's entity list panels. Each process-wide list object says by its
// kind which panel it is; the plain default and deviation lists are used only for their kind.
#pragma once

#include <cstdint>

namespace LMX {

class LMXProjectBase_I;
class LMXEntityBase;

enum eUIListKind : int32_t {
    eUIListDefault = 0,
    eUIListDeviation = 3,
    eUIListGeometry = 5,
    eUIListMesh = 6,
    eUIListScan = 7,
    eUIListView = 8,
};

class UIListBase {
public:
    explicit UIListBase(int32_t listKind) : kind(listKind) {}

    LMXProjectBase_I* project = nullptr;
    LMXEntityBase* scrollTarget = nullptr;
    int32_t kind = eUIListDefault;
    bool showDrawPicker = false;
    bool showColorPicker = false;
    bool showLockPicker = false;
    bool showOrderMenu = true;
    bool allowCopy = true;
    LMXEntityBase* contextTarget = nullptr;
};

// The two plain list objects: kind 0 (the default active list) and kind 3 (the deviation view's).
UIListBase& DefaultUIList();
UIListBase& DeviationUIList();

}  // namespace LMX
