#pragma once
// The shell's small data files (settings, decoder choice, address history, first-start
// marker, play list) are read and written only when their names lead to regular files. A
// FIFO, a device or a folder under one of those names is left alone with a log line: never
// waited on, never read without end, never replaced. A symbolic link to a regular file is
// followed, so the link stays and its target gets the new content.
#include <QByteArray>
#include <QString>

namespace datafile {

enum Result {
    Ok = 0,
    Missing = -1,     // no such file
    NotRegular = -2,  // a folder, device, FIFO or socket
    Failed = -3,      // exists but cannot be read
};

// The whole content of a regular file.
Result Read(const QString& path, QByteArray* content);
// Replaces the content atomically (a reader sees the old or the new content). mode is the
// permission of a new file before the umask. False, with a log line, for a target that is
// not a regular file or cannot be written.
bool Write(const QString& path, const QByteArray& content, int mode = 0644);
// Creates path empty when it does not exist. True when it is a regular file afterwards.
bool Ensure(const QString& path);
// The name to give QSettings for path: the target of a link, path itself when it is a regular
// file or missing, empty (with a log line) when it leads to anything else. QSettings would
// block on a FIFO and replace a link with a file of its own.
QString SettingsName(const QString& path);

}  // namespace datafile
