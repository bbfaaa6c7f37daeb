// Whole-stream reads for the formats that parse a complete in-memory copy of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>

namespace LMX {

// Reads the input stream from byte 0 to its end into `bytes`, followed by one zero byte (so text
// parsers may look one character past the end). False when the stream cannot be measured, the
// memory cannot be had, or fewer bytes arrive than the stream announced.
bool ReadWholeStream(std::istream& in, std::unique_ptr<uint8_t[]>& bytes, size_t& length);

}  // namespace LMX
