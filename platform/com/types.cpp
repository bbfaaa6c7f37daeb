/*
 * Turns GUIDs into bytes and text and back from bytes, makes random GUIDs, and builds the text of
 * COM errors. Bytes and FromBytes mirror each other, and CoCreateGuid relies on FromBytes to turn
 * its random bytes into fields.
 */
#include "platform/com/types.h"

#include <cstdio>
#include <random>

namespace com {

std::string HResultText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

std::array<std::uint8_t, 16> GUID::Bytes() const {
  std::array<std::uint8_t, 16> b{};
  // Shifting puts the low byte first whatever the machine's byte order: Data1 0x00020400 gives 00
  // 04 02 00.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<std::uint8_t>(Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<std::uint8_t>(Data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) b[8 + i] = Data4[i];
  return b;
}

GUID GUID::FromBytes(const std::uint8_t* b) {
  GUID g;
  g.Data1 = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  g.Data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
  g.Data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
  return g;
}

std::string GuidToString(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

HRESULT CoCreateGuid(GUID* out) {
  if (!out) return E_INVALIDARG;
  static thread_local std::random_device rd;
  std::uint8_t b[16];
  for (int i = 0; i < 16; i += 4) {
    std::uint32_t r = rd();
    for (int k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  GUID g = GUID::FromBytes(b);
  // Puts 4 in the top four bits and keeps the other twelve random: 0xABCD becomes 0x4BCD.
  g.Data3 = static_cast<std::uint16_t>((g.Data3 & 0x0FFF) | 0x4000);  // version 4
  // The top two bits become 10, so the byte lies in 0x80 to 0xBF: 0xFF becomes 0xBF.
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // variant 1
  *out = g;
  return S_OK;
}

GUID NewGuid() {
  GUID g;
  CoCreateGuid(&g);
  return g;
}

// The code is part of the text either way: "Open failed" with E_FAIL reads "Open failed
// (0x80004005)".
ComError::ComError(HRESULT hr, std::string message)
    : std::runtime_error(message.empty() ? "COM error " + HResultText(hr) : message + " (" + HResultText(hr) + ")"),
      hr_(hr) {}

void ThrowComError(HRESULT hr, std::string message) { throw ComError(hr, std::move(message)); }

}  // namespace com
