// Scan files: data and image containers, scan after scan.
#include "formats/lxb_scan.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LMX::StreamHolder holder;
    kelvane::fuzz::Hold(holder, data, size);
    for (int scan = 0; scan < 64; ++scan) {
        LMX::ScanImageStorage storage;
        LMX::ScanDataBlock block1, block2;
        if (!LMX::ReadScanLXB(&holder, storage, &block1, &block2)) break;
    }
    return 0;
}
