#pragma once
// The export's pure rules: the mode of a medium, the ten-entry argument list, output names,
// the resolution choices and the checks of the dialog's fields.
//
// Argument list: 0 kind ("video"/"image"), 1 source, 2 output, 3 source width W, 4 W/2,
// 5 output width, 6 output height, 7 calibration (may be empty), 8 lens ("0" twin, "1" single,
// "2" none), 9 bit rate in Mbps.
#include <QString>
#include <QStringList>

namespace exportargs {

enum Mode {
    MODE_MOVIE_FLAT = 0,     // movie, no known camera
    MODE_MOVIE_SINGLE = 1,   // movie, single-lens camera (not exportable)
    MODE_MOVIE_TWIN = 2,     // movie, twin-lens camera
    MODE_PICTURE_FLAT = 3,
    MODE_PICTURE_SINGLE = 4,
    MODE_PICTURE_TWIN = 5,
};

enum ArgIndex {
    ARG_KIND = 0, ARG_SOURCE, ARG_OUTPUT, ARG_SOURCE_WIDTH, ARG_SOURCE_HALF, ARG_WIDTH, ARG_HEIGHT,
    ARG_CALIBRATION, ARG_LENS, ARG_BITRATE, ARG_COUNT
};

// Device model codes: 0 none, 11 single lens, 2002 twin lens (anything else counts as none).
Mode ModeFor(bool isPicture, int deviceModel);
bool IsMovieMode(int mode);
bool IsPictureMode(int mode);
// Single-lens sources have no export.
bool IsExportable(int mode);

// The source's folder and name with "_360" before its last "." ("/a/clip.mp4" -> "/a/clip_360.mp4").
QString OutputPathFor(const QString& sourcePath);
// The same name in another folder.
QString OutputPathIn(const QString& folder, const QString& sourcePath);

// The list for a mode, or false (list left empty) when a camera mode has no calibration or the
// source path is empty.
bool Build(int mode, const QString& sourcePath, int sourceWidth, const QString& calibration, QStringList* args);

// The resolution items offered for movies, largest first.
const QStringList& Resolutions();
// The first item not wider than the source; the last when the source is narrower than all.
int PreselectResolution(int sourceWidth);
// Width and height of an item ("3840 * 1920" -> "3840", "1920").
QString ResolutionWidth(const QString& item);
QString ResolutionHeight(const QString& item);

// A picture width is acceptable when it is a number not above the source width, not below 720,
// and its integer part is even.
bool WidthValid(const QString& text, int sourceWidth);
// The bit rate's integer part must lie within 5 to 100 (Mbps).
bool BitrateValid(const QString& text);
// Mbps text to the job's kilobits per second (x 1024, truncated); 0 for no number.
int BitrateKbps(const QString& text);
// Half or double a field's value for its partner field (up to six significant digits).
QString HalfOf(const QString& text);
QString DoubleOf(const QString& text);

}  // namespace exportargs
