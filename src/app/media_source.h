#pragma once
// What kind of medium a path or address names, and how addresses are shown.
#include <QString>

namespace mediasource {

// True for an address whose scheme is rtmp, rtsp, http or https (any case), followed by "://".
// A local path that merely contains those letters ("/home/u/http_dl/a.mp4") is not a stream.
bool isStreamUrl(const QString& text);
// True for an address that starts with rtsp:// (any case).
bool isRtspUrl(const QString& text);
// Supported files, by their content (see media_formats.h): true for a picture or a movie of the
// table; isPicture tells which. Only regular files are looked into.
bool checkFileType(const QString& path, bool& isPicture);
// The address with any password replaced by "****", for titles and the log.
QString maskPassword(const QString& address);
// A file:// URL becomes its local path; anything else is returned unchanged.
QString localPathOf(const QString& text);

}  // namespace mediasource
