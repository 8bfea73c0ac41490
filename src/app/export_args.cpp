/*
 * Pure helpers for exporting: they turn a medium into a Mode, build the ten-entry argument list,
 * derive "_360" output names, offer fixed resolution items, and check or convert typed values.
 * None of them keeps state. Text fields are parsed through number(), which rejects anything that
 * is not a finite number.
 */
#include "export_args.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace exportargs {

// Picture modes are the movie modes plus 3. For example, a picture from model 2002 gives 3 + 2 =
// MODE_PICTURE_TWIN (5).
Mode ModeFor(bool isPicture, int deviceModel) {
    int base = 0;
    if (deviceModel == 11) base = 1;
    else if (deviceModel == 2002) base = 2;
    return Mode((isPicture ? 3 : 0) + base);
}

bool IsMovieMode(int mode) { return mode >= MODE_MOVIE_FLAT && mode <= MODE_MOVIE_TWIN; }
bool IsPictureMode(int mode) { return mode >= MODE_PICTURE_FLAT && mode <= MODE_PICTURE_TWIN; }
bool IsExportable(int mode) {
    return mode == MODE_MOVIE_FLAT || mode == MODE_MOVIE_TWIN || mode == MODE_PICTURE_FLAT ||
           mode == MODE_PICTURE_TWIN;
}

namespace {
// A name without a dot comes back unchanged. A leading dot counts, so ".clip" becomes "_360.clip".
QString nameWith360(const QString& fileName) {
    const int dot = fileName.lastIndexOf('.');
    if (dot < 0) return fileName;
    return fileName.left(dot) + "_360" + fileName.mid(dot);
}
}  // namespace

// With no "/", lastIndexOf gives -1, so the folder part is empty and "clip.mp4" becomes
// "clip_360.mp4".
QString OutputPathFor(const QString& sourcePath) {
    const QString path = QDir::fromNativeSeparators(sourcePath);
    const int slash = path.lastIndexOf('/');
    return path.left(slash + 1) + nameWith360(path.mid(slash + 1));
}

QString OutputPathIn(const QString& folder, const QString& sourcePath) {
    QString dir = QDir::fromNativeSeparators(folder);
    if (!dir.endsWith('/')) dir += '/';
    return dir + nameWith360(QFileInfo(sourcePath).fileName());
}

// For a source width of 5760, entries 3 to 6 are "5760", "2880", "5760", "2880". Flat modes add an
// empty calibration and lens "2"; camera modes add the calibration and "1" (single) or "0" (twin).
// Every list ends with bit rate "20".
bool Build(int mode, const QString& sourcePath, int sourceWidth, const QString& calibration, QStringList* args) {
    if (!args) return false;
    args->clear();
    if (sourcePath.isEmpty() || mode < MODE_MOVIE_FLAT || mode > MODE_PICTURE_TWIN) return false;
    const bool flat = mode == MODE_MOVIE_FLAT || mode == MODE_PICTURE_FLAT;
    if (!flat && calibration.isEmpty()) return false;
    const QString w = QString::number(sourceWidth);
    const QString half = QString::number(sourceWidth / 2);
    *args << (IsPictureMode(mode) ? "image" : "video") << QDir::fromNativeSeparators(sourcePath)
          << OutputPathFor(sourcePath) << w << half << w << half;
    if (flat) *args << QString() << "2";
    else *args << calibration << ((mode == MODE_MOVIE_SINGLE || mode == MODE_PICTURE_SINGLE) ? "1" : "0");
    *args << "20";
    return true;
}

const QStringList& Resolutions() {
    static const QStringList items{"3840 * 1920", "3040 * 1520", "2880 * 1440", "2560 * 1280",
                                   "2048 * 1024", "1920 * 960",  "1440 * 720"};
    return items;
}

// Items are checked largest first: a 3000-wide source gets "2880 * 1440" (index 2), and a
// 1000-wide one gets the last index.
int PreselectResolution(int sourceWidth) {
    const QStringList& items = Resolutions();
    for (int i = 0; i < items.size(); ++i)
        if (ResolutionWidth(items[i]).toInt() <= sourceWidth) return i;
    return items.size() - 1;
}

// Both rely on four-digit widths and the " * " separator: "1920 * 960" gives "1920" and "960".
QString ResolutionWidth(const QString& item) { return item.left(4).trimmed(); }
QString ResolutionHeight(const QString& item) { return item.mid(7).trimmed(); }

namespace {
bool number(const QString& text, double* value) {
    bool ok = false;
    *value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(*value);
}
}  // namespace

bool WidthValid(const QString& text, int sourceWidth) {
    double w = 0;
    if (!number(text, &w)) return false;
    if (w > sourceWidth || w < 720) return false;
    // The cast truncates, so "1440.7" passes and "1441.5" fails.
    return (static_cast<long long>(w) % 2) == 0;
}

bool BitrateValid(const QString& text) {
    double b = 0;
    if (!number(text, &b)) return false;
    const long long whole = static_cast<long long>(b);
    return whole >= 5 && whole <= 100;
}

int BitrateKbps(const QString& text) {
    double b = 0;
    if (!number(text, &b) || b <= 0 || b > 1e6) return 0;
    // The 1e6 cap keeps b * 1024 within int; an input of 20 gives 20480.
    return static_cast<int>(b * 1024);
}

QString HalfOf(const QString& text) {
    double v = 0;
    // The 'g' format with six significant digits turns "5761" into "2880.5".
    return number(text, &v) ? QString::number(v / 2, 'g', 6) : QString();
}

QString DoubleOf(const QString& text) {
    double v = 0;
    return number(text, &v) ? QString::number(v * 2, 'g', 6) : QString();
}

}  // namespace exportargs
