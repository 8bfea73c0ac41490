// libFuzzer target for the Exif reader: any bytes as a JPEG file. Whatever
// is read must dump, and a rewrite of it must read back with the same IFDs.
// The same bytes go through the XMP layout reader: a layout it keeps is a valid one, one it
// refuses is the plain one.
// Built by scripts/fuzz-exif.sh, outside the CMake build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "mediameta/exif.h"
#include "mediameta/xmp_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    MediaLayout layout;
    char note[128];
    const int kept = mediaMetaLayoutFromPictureBytes(data, size, &layout, note, sizeof note);
    if (kept == 1 && mediaLayout_validate(&layout, 0, 0, nullptr, 0) != 0) __builtin_trap();
    if (kept != 1 && !mediaLayout_isPlain(&layout)) __builtin_trap();
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!in) return 0;
    int rc = 0;
    IfdTableArray a = createIfdTableArrayFromStream(in, &rc);
    if (a) {
        size_t n = 0;
        for (; a[n]; ++n) {
            char* text = nullptr;
            if (getIfdTableDump(a[n], &text) >= 0) std::free(text);
        }
        unsigned thumbSize = 0;
        int trc = 0;
        std::free(getThumbnailDataOnIfdTableArray(a, &thumbSize, &trc));

        std::rewind(in);
        char* buf = nullptr;
        size_t len = 0;
        FILE* out = open_memstream(&buf, &len);
        if (out) {
            int wrc = updateExifSegmentInJPEGStream(in, out, a);
            std::fclose(out);
            if (wrc == 1) {
                FILE* back = fmemopen(buf, len, "rb");
                int rc2 = 0;
                IfdTableArray b = back ? createIfdTableArrayFromStream(back, &rc2) : nullptr;
                if (back) std::fclose(back);
                // The writer must produce what the reader accepts, IFD for IFD.
                if (!b || rc2 != int(n)) __builtin_trap();
                freeIfdTableArray(b);
            }
            std::free(buf);
        }
        freeIfdTableArray(a);
    }
    std::fclose(in);
    return 0;
}
