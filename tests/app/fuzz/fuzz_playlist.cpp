// libFuzzer target for the play list reader: any bytes parse or fail cleanly (no crash, no
// stack exhaustion), and what parses survives writing and reading back unchanged.
#include "playlist_store.h"

#include <QVector>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVector<PlayListEntry> entries;
    if (!playliststore::Parse(QByteArray(reinterpret_cast<const char*>(data), int(size)), &entries)) return 0;
    QVector<PlayListEntry> again;
    if (!playliststore::Parse(playliststore::Serialise(entries), &again)) std::abort();
    if (again.size() != entries.size()) std::abort();
    for (int i = 0; i < entries.size(); ++i)
        if (!(again[i] == entries[i])) std::abort();
    return 0;
}
