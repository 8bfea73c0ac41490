#pragma once
// Source and writer stages of a picture export. Pictures are read and written with Qt's
// image readers and writers; the size is checked from the file's header before anything is
// decoded, so a small file that claims a huge picture costs nothing.
#include <QImage>
#include <string>
#include <utility>
#include <vector>

#include "base/media_layout.h"

// Largest picture decoded for an export, in pixels (16384 x 8192): with the tables and the
// output this keeps a picture export under about 3.5 GB (measured in scripts/bench-export.sh).
constexpr long long kPictureMaxPixels = 16384LL * 8192;

// The picture's size from its header only. False with a message when the file is no picture
// Qt can read.
bool pictureSource_size(const std::string& path, int* width, int* height, std::string* err);

// Reads a picture as packed 8-bit RGB (QImage::Format_RGB888) exactly as the sensor recorded
// it: an Exif orientation is not applied, since the calibration refers to the sensor's
// orientation. When needW x needH (both > 0) is smaller, the picture is decoded at a reduced
// size that is still at least that large in both directions, keeping its shape (JPEG decodes
// scaled; the lens calibration is relative to the picture size, so it still fits). A picture
// that would decode to more than kPictureMaxPixels is refused before it is decoded. False
// with a message.
bool pictureSource_read(const std::string& path, QImage& rgb, std::string* err, int needW = 0, int needH = 0);

// GPano properties (name without prefix, value) of an equirectangular picture of width x height
// laid out as `layout` (null: plain, the whole sphere): full-pano and cropped-area sizes from
// its bounds (of one eye, for a stereo picture) and, when it has one, its initial view.
std::vector<std::pair<std::string, std::string>> pictureWriter_gpanoFields(int width, int height,
                                                                          const MediaLayout* layout);
// GPano XMP packet carrying those properties.
std::string pictureWriter_gpanoXmp(int width, int height, const MediaLayout* layout = nullptr);
// Writes `rgb` as a JPEG carrying the GPano XMP of pictureWriter_gpanoXmp, through an unnamed file put in place
// only when complete. False with a message; nothing is left under `path` then. Without
// `replace`, a file under `path` (found at the end) is kept and the write fails.
bool pictureWriter_writeJpeg(const std::string& path, const QImage& rgb, int quality, std::string* err,
                             bool replace = true, const MediaLayout* layout = nullptr);
