#pragma once
// The play list file: "HalvionPlayer.plist" in the data folder, UTF-8 XML indented by 4 spaces,
// root "plist", one "item" (attribute "type" = "video" or "image") per entry with the children
// "name", "path", "extip" and "model", and "layout" when the medium describes its layout.
//
// Characters that XML 1.0 cannot hold (most control characters, which a Linux file name may
// contain) are written escaped: the element gets the attribute escaped="1", "%" becomes "%25"
// and each such UTF-16 unit "%uXXXX". Files without such names are plain XML as before.
#include <QString>
#include <QVector>

struct PlayListEntry {
    int type = 0;   // 0 video (also streams), 1 picture
    QString name;   // file name without folder and extension
    QString path;   // full path or stream address; the entry's identity
    QString extip;  // "hh:mm:ss" for videos, the extension for pictures, "RTMP" for streams
    int model = -1; // view mode last shown in, -1 when not known
    QString layout; // what the medium says of its layout (mediaLayout_toText), empty when nothing

    bool operator==(const PlayListEntry& o) const {
        return type == o.type && name == o.name && path == o.path && extip == o.extip && model == o.model &&
               layout == o.layout;
    }
};

namespace playliststore {

enum LoadResult {
    LOAD_OK = 0,
    LOAD_NO_PATH = -1,     // no path, or not a ".plist" name
    LOAD_MISSING = -2,     // no such file
    LOAD_UNREADABLE = -3,  // the file exists but cannot be opened
    LOAD_CORRUPT = -4,     // not XML, the root is not "plist", or nested too deeply
    LOAD_NOT_REGULAR = -5, // a FIFO, device or folder: never opened, never replaced
};

// "HalvionPlayer.plist" in the data folder.
QString DefaultPath();
// True for a path ending in ".plist" (any case).
bool IsPlistPath(const QString& path);

// The document for the entries (declaration, root, items).
QByteArray Serialise(const QVector<PlayListEntry>& entries);
// Parses a document; false when it is not XML, its root is not "plist", or its elements nest
// deeper than kMaxDepth. *error (may be null) says why. Never recursive, so no document can
// exhaust the stack.
bool Parse(const QByteArray& document, QVector<PlayListEntry>* entries, QString* error = nullptr);
// Elements deeper than this are refused (the format itself uses three levels).
constexpr int kMaxDepth = 64;

// Also checks each entry's layout text: one that does not read back as a valid layout is read
// again from the medium (logged), or dropped when the medium cannot be read.
LoadResult Load(const QString& path, QVector<PlayListEntry>* entries);
// Writes the entries atomically (a reader sees the old file or the new one, never a part).
bool Save(const QString& path, const QVector<PlayListEntry>& entries);
// Moves a file that could not be used out of the way, to path + ".bak" (or path + ".N.bak"
// when that exists), so that a fresh list never overwrites it. The new name, or empty.
QString KeepAside(const QString& path);

// The name and right-column text of a new entry.
QString EntryName(const QString& path);
QString EntryExtip(const QString& path, bool isPicture, long long durationMs);
// "hh:mm:ss" for a duration in milliseconds (hours may exceed 24; negative counts as 0).
QString FormatDuration(long long durationMs);

// Text escaping for the file (see above).
bool NeedsEscape(const QString& text);
QString Escape(const QString& text);
QString Unescape(const QString& text);

// The layout text of a local medium (mediaLayout_toText), empty when it describes none, is
// not a local file, or what it says was refused.
QString EntryLayout(const QString& path);

// A movie's duration in milliseconds from its container, 0 when unknown.
long long ProbeDurationMs(const QString& path);

}  // namespace playliststore
