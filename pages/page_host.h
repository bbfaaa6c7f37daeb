// The page host: opens the add-in's PropertyManager pages in the host, one at a time, and holds
// the open page's handler until the page closes.
#pragma once

#include "addin/com_object.h"

namespace KLV {

class CUserPropertyManagerPage : public DispatchObject<CUserPropertyManagerPage, IUserPropertyManagerPage> {
public:
    // Forgets the open page and its handler.
    void ClosePage();
    bool holdsPage = false;
};

}  // namespace KLV
