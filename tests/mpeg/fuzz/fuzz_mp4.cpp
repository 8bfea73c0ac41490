// libFuzzer target: the box tree loader, the injection and the info dump on
// arbitrary bytes. Whatever loads must inject, save and load again.
#include <QBuffer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "mpeg/container/mpeg_log.h"
#include "mpeg/container/mpeg4_container.h"
#include "mpeg/metadata_utils.h"
#include "mpeg/spherical_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = std::fopen("/dev/null", "w");
    mpegLog_setLevel(0);
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    sphericalInfo_printDevice(in, sink);

    std::unique_ptr<Mpeg4Container> root(Mpeg4Container::load(in));
    if (!root || root->is_fragmented()) return 0;
    mpeg4_add_spherical(root.get(), in, generate_spherical_xml());
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (!root->save(in, out)) return 0;
    out.close();

    QByteArray written = out.data();
    QBuffer again(&written);
    again.open(QIODevice::ReadOnly);
    std::unique_ptr<Mpeg4Container> reloaded(Mpeg4Container::load(again));
    if (!reloaded) std::abort();  // a file we wrote must load
    return 0;
}
