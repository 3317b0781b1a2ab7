// Every decoder on arbitrary bytes: the header probe and the decode must
// agree, and neither may crash, hang or leak. Memory running out is thrown
// as std::bad_alloc, which the program reports; it ends an input here.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "codec/decode.h"

using namespace blockfit;

namespace {

int probeAndDecode(const uint8_t* data, size_t size) {
    Bytes bytes(data, size);
    ImageInfo info;
    std::string error;
    if (!probeImage(bytes, info, error))
        return 0;
    // Headers that claim more than a fuzzing machine holds are refused by
    // the program before decoding; do the same here.
    if (rasterBytes(info.width, info.height) > (size_t(256) << 20))
        return 0;
    Raster raster;
    if (!decodeImage(bytes, DecodeOptions{}, raster, error))
        return 0;
    if (raster.width != info.width || raster.height != info.height)
        std::abort();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        return probeAndDecode(data, size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
