// Transform text files.
#include "formats/transform_file.h"
#include "fuzz/fuzz_input.h"

// Reads each input as a transform text into one matrix; the matrix is dropped, since only the
// reading is exercised.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelvane::fuzz::SmallTextBlocks(size);
    LMX::StreamHolder holder;
    LMX::Mat4 matrix;
    kelvane::fuzz::Hold(holder, data, size);
    LMX::ReadTransformStream(holder, matrix);
    return 0;
}
