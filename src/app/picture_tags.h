#pragma once
// Panorama tags on an exported picture (XMP-GPano, camera make and model), written by exiftool.
// The tool is run with an argument list that ends its options with "--", so no file name can
// become an option; its exit code decides.
#include <QString>

#include "base/media_layout.h"

namespace picturetags {

enum Result {
    TAGS_OK = 0,
    TAGS_NO_TOOL = -1,   // exiftool is not installed (Debian: libimage-exiftool-perl)
    TAGS_FAILED = -2,    // the tool ran and failed, or did not end in time
};

// The tool's path from PATH, empty when missing.
QString ExiftoolPath();
// The arguments for a picture of the given size laid out as `layout` (null: plain, the whole
// sphere): its tile's cropped area and its initial view.
QStringList Arguments(const QString& path, int width, int height, const MediaLayout* layout = nullptr);
// True when the JPEG already carries XMP saying it is an equirectangular panorama (GPano).
bool HasPanoramaTags(const QString& path);
// Writes the tags in place; *message (may be null) gets the tool's complaint.
Result Write(const QString& path, int width, int height, QString* message = nullptr, int timeoutMs = 120000,
             const MediaLayout* layout = nullptr);

}  // namespace picturetags
