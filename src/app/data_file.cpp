/*
 * Wraps the regularFile and atomicFile helpers with Qt paths and log lines. Each path is turned
 * into a local 8-bit name with QFile::encodeName, and the helper decides whether that name leads
 * to a regular file before any content is read or replaced. Ensure builds on Write to create an
 * empty file. SettingsName runs the same target check before a name is handed to QSettings.
 */
#include "data_file.h"

#include "log.h"

#include "base/atomic_file.h"
#include "base/regular_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace datafile {

namespace {
void logNotRegular(const QString& path, const char* action) {
    Log::Error(QString("%1 is not a regular file; not %2").arg(path, QLatin1String(action)));
}
}  // namespace

Result Read(const QString& path, QByteArray* content) {
    int error = 0;
    // Missing and not-regular cases are told apart, so a missing file returns Missing without a
    // log line while any other open failure logs strerror(errno).
    const int fd = regularFile_openRead(QFile::encodeName(path).constData(), &error);
    if (fd < 0) {
        if (error == REGULAR_FILE_MISSING) return Missing;
        if (error == REGULAR_FILE_NOT_REGULAR) {
            logNotRegular(path, "read");
            return NotRegular;
        }
        Log::Error(QString("Cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return Failed;
    }
    QFile file;
    // AutoCloseHandle hands fd to QFile only once open succeeds, so a failed open must close it
    // here or the descriptor leaks.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Failed;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        Log::Error(QString("Cannot read %1: %2").arg(path, file.errorString()));
        return Failed;
    }
    // content may be null, so Read can also just test that a file is readable; on any failure
    // content is left untouched.
    if (content) *content = data;
    return Ok;
}

bool Write(const QString& path, const QByteArray& content, int mode) {
    const int result =
        atomicFile_writeAll(QFile::encodeName(path).constData(), content.constData(), size_t(content.size()), mode);
    if (result == ATOMIC_FILE_OK) return true;
    if (result == ATOMIC_FILE_NOT_REGULAR)
        logNotRegular(path, "replaced");
    else
        Log::Error(QString("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return false;
}

bool Ensure(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int state = atomicFile_checkTarget(name.constData());
    if (state == ATOMIC_FILE_NOT_REGULAR) {
        logNotRegular(path, "used");
        return false;
    }
    // The write happens only for ATOMIC_FILE_OK with no file present. Any other state skips it and
    // leaves the answer to the isFile check.
    if (state == ATOMIC_FILE_OK && !QFileInfo::exists(path) && !Write(path, QByteArray())) return false;
    return QFileInfo(path).isFile();
}

QString SettingsName(const QString& path) {
    if (path.isEmpty()) return QString();
    const QByteArray name = QFile::encodeName(path);
    if (atomicFile_checkTarget(name.constData()) == ATOMIC_FILE_NOT_REGULAR) {
        logNotRegular(path, "used");
        return QString();
    }
    const QFileInfo info(path);
    // A link with a live target yields the canonical target, so QSettings writes through it and
    // the link stays; a dangling link returns path unchanged.
    if (info.isSymLink() && info.exists()) return info.canonicalFilePath();
    return path;
}

}  // namespace datafile
