#pragma once
// The one table of the files the player opens: the open and add dialogs' filters, the
// unsupported-format notice, the desktop entry's media types and the README's list all come
// from it, and a file is recognised by its content, whatever its name says.
#include <QString>
#include <QStringList>

namespace mediaformats {

struct Format {
    const char* label;     // the name users know, as the README lists it
    const char* suffixes;  // usual name endings, blank-separated, lower case
    const char* mimeTypes; // for the desktop entry, ';'-separated
    bool picture;
    // What the content is probed as: the image reader's format name for a picture, the FFmpeg
    // demuxer's name for a movie (one demuxer may serve several entries).
    const char* content;
};

// In the order shown to users: pictures first.
const QVector<Format>& Table();

// Every suffix of the table, lower case, without the dot.
QStringList Suffixes(bool pictures, bool movies);
// The file dialogs' filter: all media, then movies, then pictures (each in both cases).
QString DialogFilter();
// "(.jpg, .jpeg, .png, .mp4, ...)" for the unsupported-format notice.
QString NoticeList();
// "pictures (JPEG, PNG) and movies (MP4, MOV, ...)", as the README says it.
QString Summary();
// The desktop entry's MimeType value (ends with ';').
QString MimeTypes();

enum Kind { Unsupported = 0, Movie = 1, Picture = 2 };
// What the file's content is. Only a regular file is looked into (never a FIFO or a device),
// and only its first bytes.
Kind Probe(const QString& path);
// The same for bytes already read (the start of a file).
Kind ProbeBytes(const QByteArray& head);

}  // namespace mediaformats
