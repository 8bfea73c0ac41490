/*
 * Holds start-up steps that run without the main window: finding the data folder and log file
 * name, reading and applying the interface language, the first-start marker step, the view flag,
 * the sample panorama and the fatal message. ApplyLanguage sets the default locale and installs
 * two translators through loadAndInstall, which searches the folders from TranslationDirs in
 * order. FirstStart reads and rewrites a marker file through datafile, so the program it names
 * starts only while the marker's first line is empty or pending.
 */
#include "startup.h"

#include "data_file.h"
#include "feedback.h"
#include "log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QSettings>
#include <QTranslator>

#include "halvion_version.h"

#ifndef HALVION_TRANSLATIONS_DIR
// An empty value means no configured folder, and TranslationDirs then adds nothing for it.
#define HALVION_TRANSLATIONS_DIR ""
#endif

namespace appstartup {

namespace {

const char kFirstStartPending[] = "Vexaplay_Install_CallingFeedback=true";
const char kFirstStartDone[] = "Vexaplay_Install_CallingFeedback=false";

// Loads fileName from the first folder that has it; installs the translator either way.
QString loadAndInstall(QTranslator& translator, const QString& fileName, const QStringList& dirs) {
    // Stays empty when no folder has a loadable file, which the caller sees as nothing loaded.
    QString loaded;
    for (const QString& dir : dirs) {
        // An empty folder would turn the path into the separator followed by the file name, so it
        // is skipped.
        if (dir.isEmpty()) continue;
        const QString path = dir + QDir::separator() + fileName;
        if (QFileInfo::exists(path) && translator.load(path)) {
            loaded = QDir::cleanPath(path);
            break;
        }
    }
    // The translator is installed even when nothing loaded; an empty translator translates
    // nothing, so the text stays in the source language.
    QCoreApplication::installTranslator(&translator);
    return loaded;
}

}  // namespace

QString DataFolder() {
    // Tests and portable runs put the folder elsewhere.
    const QString over = QString::fromLocal8Bit(qgetenv("HALVION_DATA_DIR"));
    // cleanPath drops a trailing separator, e.g. "/tmp/data/" becomes "/tmp/data", so callers can
    // append "/Logs" directly.
    if (!over.isEmpty()) return QDir::cleanPath(over);
    return QDir::cleanPath(QDir::homePath() + "/AppData/Local/HalvionPlayer/");
}

QString LogFileName(const QString& dataFolder, const QDateTime& when) {
    // The name has one-second resolution, so two starts within the same second get the same file
    // name.
    return dataFolder + "/Logs" + "/log_" + when.toString("yyyy_MM_dd_hh_mm_ss") + ".txt";
}

bool EnsureFile(const QString& path) { return datafile::Ensure(path); }

QString ReadLocale(QSettings& settings) {
    QString name = settings.value("/locale").toString();
    // Only a missing or empty value is replaced; once stored, the name is reused on later runs
    // even if the system locale changes, and sync writes it at once.
    if (name.isEmpty()) {
        name = QLocale::system().name();
        settings.setValue("/locale", name);
        settings.sync();
    }
    return name;
}

QStringList TranslationDirs() {
    const QString appDir = QCoreApplication::applicationDirPath();
    QStringList dirs{appDir, QDir::cleanPath(appDir + "/../share/halvionplayer/translations")};
    const QString configured = QStringLiteral(HALVION_TRANSLATIONS_DIR);
    // Cleaned paths are compared, so a configured folder equal to one of the first two is not
    // searched twice.
    if (!configured.isEmpty() && !dirs.contains(QDir::cleanPath(configured)))
        dirs << QDir::cleanPath(configured);
    return dirs;
}

LanguageResult ApplyLanguage(const QString& name, QTranslator& app, QTranslator& qt,
                             const QStringList& dirs) {
    LanguageResult result;
    QString appCatalogue;
    // Names are matched exactly. English needs no catalogue, so it returns with known set and
    // nothing installed; any other unrecognised name returns known false and leaves the default
    // locale untouched.
    if (name == "zh_CN") {
        QLocale::setDefault(QLocale("zh_CN"));
        appCatalogue = "nuview_zh.qm";
    } else if (name == "zh_TCN") {
        QLocale::setDefault(QLocale(name));
        appCatalogue = "nuview_fan_zh.qm";
    } else if (name == "en_US") {
        QLocale::setDefault(QLocale("en_US"));
        result.known = true;
        return result;
    } else {
        return result;
    }
    result.known = true;
    result.appFile = loadAndInstall(app, appCatalogue, dirs);
    // Qt's own catalogue normally comes with the system's Qt rather than with the program.
    QStringList qtDirs = dirs;
    qtDirs << QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    result.qtFile = loadAndInstall(qt, "qt_zh_CN.qm", qtDirs);
    // Both translators count as installed because loadAndInstall installs them whether or not a
    // file loaded.
    result.installed = 2;
    return result;
}

bool FirstStart(const QString& markerPath, const QString& program, const QStringList& args) {
    QByteArray content;
    // Only a readable marker or a missing one goes on. A missing marker is created empty so the
    // step still runs; any other read result, or a failed creation, returns false.
    switch (datafile::Read(markerPath, &content)) {
    case datafile::Ok: break;
    case datafile::Missing:
        if (!datafile::Write(markerPath, QByteArray())) return false;
        break;
    default: return false;
    }
    // Only the first line counts, with carriage returns removed, so a marker written with CRLF
    // line ends still matches.
    const QString line = QString::fromUtf8(content.left(content.indexOf('\n'))).remove('\r');
    // The program starts when the marker is new, empty or still pending and the program file
    // exists; the marker is then set to done so later starts skip this.
    if ((line.isEmpty() || line == kFirstStartPending) && !program.isEmpty() &&
        QFileInfo::exists(program)) {
        QProcess::startDetached(program, args);
        datafile::Write(markerPath, kFirstStartDone);
    }
    return true;
}

// toInt yields 0 when the text is no number: "2" gives 2, while "abc" or an empty argument gives
// 0.
int ViewFlagFromArg(const QByteArray& arg) { return QString::fromLocal8Bit(arg).toInt(); }

QString BundledSamplePath(const QString& appDir) {
    const QStringList candidates{
        QDir::cleanPath(appDir + "/../share/halvionplayer/sample/sample_pano.jpg"),
        QStringLiteral(HALVION_SOURCE_DIR "/assets/sample/sample_pano.jpg"),
    };
    // The first candidate that is a regular file wins, so the installed copy is preferred over the
    // source tree's.
    for (const QString& path : candidates)
        if (QFileInfo(path).isFile()) return path;
    return QString();
}

void ModifyReg() {
    Log::Debug("Open with HalvionPlayer comes from the installed desktop entry");
}

void ShowFatalMessage() {
    Feedback message;
    message.setFixedSize(400, 300);
    message.SetRightBtnShown(false);
    message.UseDialogType();
    message.SetText(
        "Failed to create configuration file folder. Please check that you have the required "
        "access rights.HalvionPlayer will shut down.");
    message.SetTitleText("HalvionPlayer");
    message.exec();
}

}  // namespace appstartup
