// Image files of every encoding the image reader takes.
#include "formats/image_file.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LMX::StreamHolder holder;
    LMX::LMXImage image;
    kelvane::fuzz::Hold(holder, data, size);
    LMX::ReadImage(&holder, &image);
    return 0;
}
