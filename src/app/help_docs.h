#pragma once
// The help documents ("FAQ"): installed with the program in share/halvionplayer/help, opened
// with the desktop's viewer (xdg-open). A missing document or viewer is told to the user with
// the path, so the document can still be opened by hand.
#include <QString>
#include <QStringList>

class QWidget;

namespace helpdocs {

enum Result {
    HELP_OPENED = 0,     // handed to the viewer (a viewer that fails later is reported then)
    HELP_MISSING = -1,   // the document is not installed
    HELP_NO_VIEWER = -2, // xdg-open is not installed or did not start
};

// "halvion_help_cn.html" for "zh_CN" and "zh_TCN", else "halvion_help_en.html".
QString DocumentName(const QString& locale);
// Where documents are looked for: the installed folder beside the binary's prefix, then the
// source tree's (a build run in place).
QStringList SearchDirs();
// The first existing document for the language, else the first place it would have been.
QString DocumentPath(const QString& locale, const QStringList& dirs = SearchDirs(), bool* found = nullptr);
// Opens the document; every failure gives a notice naming the path.
Result OpenHelpDocument(QWidget* parent, const QString& locale, const QStringList& dirs = SearchDirs());

}  // namespace helpdocs
