#pragma once
// The steps of start-up that stand on their own: the data folder and its files, the interface
// language, the first-start marker and the command line.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QSettings;
class QTranslator;

namespace appstartup {

// Home path + "/AppData/Local/HalvionPlayer/", cleaned (no trailing separator); HALVION_DATA_DIR,
// when set, names another folder.
QString DataFolder();
// dataFolder + "/Logs/log_yyyy_MM_dd_hh_mm_ss.txt" for the given local time.
QString LogFileName(const QString& dataFolder, const QDateTime& when);
// Creates an empty file when none exists; true when it is a regular file afterwards (a FIFO,
// device or folder under the name is left alone, with a log line).
bool EnsureFile(const QString& path);

// The interface language under "/locale"; an empty value becomes the system locale's name and is stored.
QString ReadLocale(QSettings& settings);

struct LanguageResult {
    bool known = false;     // one of "zh_CN", "zh_TCN", "en_US"
    QString appFile;        // the application catalogue that loaded, empty if none
    QString qtFile;         // Qt's own catalogue that loaded, empty if none
    int installed = 0;      // translators installed
};
// Folders searched for the application's catalogues, in order: beside the binary, then the
// install location relative to the binary, then the configured install location.
QStringList TranslationDirs();
// Sets the default locale and installs the translators for the language name (case-sensitive).
// Qt's own catalogue is also looked for in Qt's translations folder.
LanguageResult ApplyLanguage(const QString& name, QTranslator& app, QTranslator& qt,
                             const QStringList& dirs = TranslationDirs());

// The first-start step on its marker file. program is started (detached, with args) only when
// it is given and exists; there is none on this platform, so the marker is only kept.
bool FirstStart(const QString& markerPath, const QString& program, const QStringList& args);

// The view flag of the command line's second argument; 0 for anything that is not a number.
int ViewFlagFromArg(const QByteArray& arg);

// The sample panorama shown when the command line names no medium: the installed copy
// (share/halvionplayer/sample beside the binary's prefix), else the source tree's; empty if neither exists.
QString BundledSamplePath(const QString& appDir);

// Would add "Open with HalvionPlayer" to file managers through a registration program; here
// the installed desktop entry does that, so this only notes it in the log.
void ModifyReg();

// The message shown before start-up gives up because the data folder cannot be made.
void ShowFatalMessage();

}  // namespace appstartup
