/*
 * Reads and writes the play list file and builds the texts shown for each entry. Load refuses a
 * wrong name, reads the bytes through datafile::Read, parses them, then checks every stored layout
 * text again against its medium. Save serialises the entries and hands the bytes to
 * datafile::Write. KeepAside, EntryName, EntryExtip, EntryLayout and ProbeDurationMs keep no
 * state; the panel calls them when a file must be moved away or a new entry is built.
 */
#include "playlist_store.h"

#include "data_file.h"
#include "log.h"
#include "startup.h"

#include <QFile>
#include <QFileInfo>

#include "mediameta/layout_read.h"
#include "mediameta/media_meta.h"

#include <memory>

namespace playliststore {

QString DefaultPath() { return appstartup::DataFolder() + "/HalvionPlayer.plist"; }

bool IsPlistPath(const QString& path) {
    return !path.isEmpty() && path.endsWith(".plist", Qt::CaseInsensitive);
}

LoadResult Load(const QString& path, QVector<PlayListEntry>* entries) {
    // A name without the ".plist" ending is refused before the disk is touched, so Load and Save
    // never open a file of another kind.
    if (!IsPlistPath(path)) return LOAD_NO_PATH;
    QByteArray content;
    switch (datafile::Read(path, &content)) {
    case datafile::Ok: break;
    case datafile::Missing: return LOAD_MISSING;
    case datafile::NotRegular: return LOAD_NOT_REGULAR;
    case datafile::Failed: return LOAD_UNREADABLE;
    }
    QString why;
    if (!Parse(content, entries, &why)) {
        Log::Warn(QString("Play list: %1: %2").arg(path, why));
        return LOAD_CORRUPT;
    }
    // A layout text that mediaLayout_fromText accepts (result 0) stays. Any other is replaced by a
    // fresh read from the medium, which is empty for a stream or a file that is gone.
    for (PlayListEntry& e : *entries) {
        if (e.layout.isEmpty()) continue;
        MediaLayout layout;
        if (mediaLayout_fromText(&layout, e.layout.toUtf8().constData()) == 0) continue;
        const QString again = EntryLayout(e.path);
        Log::Warn(QString("Play list: %1: damaged layout \"%2\", %3")
                      .arg(e.path, e.layout.left(80), again.isEmpty() ? "dropped" : "read again from the file"));
        e.layout = again;
    }
    return LOAD_OK;
}

bool Save(const QString& path, const QVector<PlayListEntry>& entries) {
    if (!IsPlistPath(path)) return false;
    return datafile::Write(path, Serialise(entries));
}

QString KeepAside(const QString& path) {
    QString target = path + ".bak";
    // exists() is false for a dangling symbolic link, so isSymLink is checked too. Names are tried
    // in order: path.bak, path.1.bak, path.2.bak, until one is free.
    for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = QString("%1.%2.bak").arg(path).arg(n);
    if (!QFile::rename(path, target)) {
        Log::Error(QString("Play list: cannot move %1 aside").arg(path));
        return QString();
    }
    Log::Warn(QString("Play list: kept the unusable file as %1").arg(target));
    return target;
}

QString EntryName(const QString& path) { return QFileInfo(path).completeBaseName(); }

QString FormatDuration(long long durationMs) {
    // Example: 3725000 ms is 3725 s, shown as "01:02:05". 90000000 ms gives "25:00:00", because
    // hours are not wrapped.
    if (durationMs < 0) durationMs = 0;
    const long long seconds = durationMs / 1000;
    return QString("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QChar('0'))
        .arg((seconds / 60) % 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

QString EntryExtip(const QString& path, bool isPicture, long long durationMs) {
    if (isPicture) return QFileInfo(path).suffix();
    // Only -1 marks a stream; any other value, even an unknown 0, becomes a clock text.
    if (durationMs == -1) return QStringLiteral("RTMP");
    return FormatDuration(durationMs);
}

QString EntryLayout(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isFile()) return QString();
    MediaLayout layout;
    char note[128] = "", text[256] = "";
    if (mediaMetaReadLayout(QFile::encodeName(path).constData(), &layout, note, sizeof note) <= 0) return QString();
    return mediaLayout_toText(&layout, text, sizeof text) > 0 ? QString::fromUtf8(text) : QString();
}

long long ProbeDurationMs(const QString& path) {
    auto info = std::make_unique<CameraMediaInfo>();
    // It starts at -1, so a file whose tags cannot be read keeps a value that is not positive and
    // the result is 0. A positive duration is divided by 1000.
    info->duration = -1;
    // The duration comes with the tags whether or not they name a camera.
    mediaMetaReadMovieTags(QFile::encodeName(path).constData(), info.get());
    return info->duration > 0 ? info->duration / 1000 : 0;
}

}  // namespace playliststore
