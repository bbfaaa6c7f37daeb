// The page host: opens the add-in's PropertyManager pages in the host, one at a time, and holds
// the open page's handler until the page closes.
#pragma once

#include <string>

#include "addin/com_object.h"

namespace KLV {

class CPMPageHandler;

class CUserPropertyManagerPage : public DispatchObject<CUserPropertyManagerPage, IUserPropertyManagerPage> {
public:
    static constexpr int32_t kDefaultOptions = 7;

    ~CUserPropertyManagerPage() override;

    // Closes any open page, then asks the host for a page titled `title` driven by `handler` and
    // lets the handler build its controls. A null handler only closes.
    void OpenPage(const std::u16string& title, CPMPageHandler* handler);
    // Shows the page just opened; nothing when none is open.
    void ShowPage();
    // Forgets the open page and its handler (the host's page is not asked to close).
    void ClosePage();

    bool holdsPage = false;
    CPMPageHandler* handler = nullptr;  // one reference held
    int32_t options = kDefaultOptions;  // page-option bits of the next page
};

}  // namespace KLV
