// The fixed identities of the add-in's COM classes, interfaces and type library. The add-in's class
// id is also the name of its key among the host's add-ins; never change one once released.
#pragma once

#include "platform/com/types.h"

namespace KLV {

// Type library KLVLib 1.0, locale 1033.
constexpr com::GUID kLibId = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A01}");
constexpr unsigned short kLibMajor = 1, kLibMinor = 0;
constexpr unsigned kLibLocale = 1033;

// Coclasses.
constexpr com::CLSID kClsidKLVMain = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A10}");
constexpr com::CLSID kClsidKLVUIMain = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A11}");
constexpr com::CLSID kClsidKLVEvents = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A12}");
constexpr com::CLSID kClsidSwDocument = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A13}");
constexpr com::CLSID kClsidDocView = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A14}");
constexpr com::CLSID kClsidPMPageHandler = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A15}");
constexpr com::CLSID kClsidUserPropertyManagerPage = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A16}");
// The macro-feature class (ProgID "KLV.ComFeature").
constexpr com::CLSID kClsidKLVComFeature = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A17}");

// The dual interfaces of the coclasses.
constexpr com::IID kIidIKLVMain = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A20}");
constexpr com::IID kIidIKLVUIMain = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A21}");
constexpr com::IID kIidIKLVEvents = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A22}");
constexpr com::IID kIidISwDocument = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A23}");
constexpr com::IID kIidIDocView = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A24}");
constexpr com::IID kIidIPMPageHandler = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A25}");
constexpr com::IID kIidIUserPropertyManagerPage = com::Guid("{5E3C2A10-7B4D-4F61-9A2E-0C1D7E8F9A26}");

constexpr const char* kAddinProgId = "KLV.SwAddin";
constexpr const char* kFeatureProgId = "KLV.ComFeature";

}  // namespace KLV
