/*
 * Finds the help document for a locale in a list of folders and hands it to xdg-open.
 * OpenHelpDocument first checks through DocumentPath that the document exists, then looks for
 * xdg-open, starts it and returns without waiting for it to finish. Each failure is logged and
 * shown as a notice with the native path, whether it comes before the start, at the start, or
 * later as a non-zero exit.
 */
#include "help_docs.h"

#include "log.h"
#include "shell_notice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include "halvion_version.h"

namespace helpdocs {

QString DocumentName(const QString& locale) {
    return (locale == "zh_CN" || locale == "zh_TCN") ? "halvion_help_cn.html" : "halvion_help_en.html";
}

QStringList SearchDirs() {
    const QString appDir = QCoreApplication::applicationDirPath();
    return {QDir::cleanPath(appDir + "/../share/halvionplayer/help"), QStringLiteral(HALVION_SOURCE_DIR "/assets/help")};
}

QString DocumentPath(const QString& locale, const QStringList& dirs, bool* found) {
    const QString name = DocumentName(locale);
    for (const QString& dir : dirs) {
        const QString path = QDir(dir).filePath(name);
        if (QFileInfo(path).isFile()) {
            if (found) *found = true;
            return path;
        }
    }
    if (found) *found = false;
    // With no document found, the path names the first folder (the installed one with SearchDirs),
    // or is the bare name when the list is empty; only found tells this apart from a hit.
    return dirs.isEmpty() ? name : QDir(dirs.first()).filePath(name);
}

Result OpenHelpDocument(QWidget* parent, const QString& locale, const QStringList& dirs) {
    bool found = false;
    const QString path = DocumentPath(locale, dirs, &found);
    const QString shown = QDir::toNativeSeparators(path);
    if (!found) {
        Log::Error(QStringLiteral("Help: missing document ") + path);
        shellnotice::Show(parent, QCoreApplication::translate("Help", "The help document %1 is missing.").arg(shown));
        return HELP_MISSING;
    }
    const QString viewer = QStandardPaths::findExecutable("xdg-open");
    if (viewer.isEmpty()) {
        Log::Error("Help: xdg-open is not installed");
        shellnotice::Show(parent, QCoreApplication::translate("Help", "No program to show documents was found "
                                                                      "(xdg-open). The help document is %1")
                                      .arg(shown));
        return HELP_NO_VIEWER;
    }
    // xdg-open hands the document to the desktop's viewer and tells with its exit code whether
    // that worked; it is heard without blocking the window.
    auto* process = new QProcess;
    // The finished handler may run after the parent widget is gone; the QPointer then gives null
    // instead of a dangling pointer.
    QPointer<QWidget> owner(parent);
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                     [process, owner, shown](int code, QProcess::ExitStatus status) {
                         // deleteLater rather than delete, because the process is still emitting
                         // the signal that called this handler.
                         process->deleteLater();
                         if (status == QProcess::NormalExit && code == 0) return;
                         Log::Error("Help: xdg-open failed (%d)", code);
                         shellnotice::Show(owner, QCoreApplication::translate(
                                                      "Help", "The help document %1 could not be opened.")
                                                      .arg(shown));
                     });
    process->start(viewer, {path});
    // Waits up to five seconds for the start; on failure the handler is disconnected and the
    // process deleted here, and the user gets the same notice as for a missing xdg-open.
    if (!process->waitForStarted(5000)) {
        Log::Error(QStringLiteral("Help: cannot start xdg-open: ") + process->errorString());
        process->disconnect();
        delete process;
        shellnotice::Show(parent, QCoreApplication::translate("Help", "No program to show documents was found "
                                                                      "(xdg-open). The help document is %1")
                                      .arg(shown));
        return HELP_NO_VIEWER;
    }
    Log::Info(QStringLiteral("Help: opened ") + path);
    return HELP_OPENED;
}

}  // namespace helpdocs
