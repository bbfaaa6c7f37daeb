#include "pages/page_host.h"

#include "addin/globals.h"

namespace KLV {

void CUserPropertyManagerPage::ClosePage() {
    Globals().currentPage = nullptr;
    holdsPage = false;
}

}  // namespace KLV
