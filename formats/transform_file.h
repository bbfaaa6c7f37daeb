// Transform files (.tfn): one 4x4 matrix as four text lines, one matrix row per line.
#pragma once

#include <string>

#include "framework/math.h"

namespace LMX {

class StreamHolder;

// False only when the file cannot be opened (the matrix is then unchanged). Missing values read
// as 0 and values that do not convert as NaN.
bool ReadTransformFile(const std::string& path, Mat4& matrix);
bool ReadTransformStream(StreamHolder& holder, Mat4& matrix);

}  // namespace LMX
