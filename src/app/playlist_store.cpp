#include "playlist_store.h"

#include "log.h"
#include "startup.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "mediameta/media_meta.h"

#include <memory>

namespace playliststore {

namespace {

const char kRoot[] = "plist";
const char kEscapedAttr[] = "escaped";

bool isForbiddenUnit(const QString& text, int i) {
    const ushort u = text.at(i).unicode();
    if (u == '\t' || u == '\n') return false;
    if (u < 0x20 || u == '\r') return true;  // \r is folded into \n by every XML reader
    if (u == 0xFFFE || u == 0xFFFF) return true;
    if (QChar::isHighSurrogate(u))
        return !(i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode()));
    if (QChar::isLowSurrogate(u)) return !(i > 0 && QChar::isHighSurrogate(text.at(i - 1).unicode()));
    return false;
}

// A text of blanks only would be dropped by the reader as formatting.
bool blanksOnly(const QString& text) { return !text.isEmpty() && text.trimmed().isEmpty(); }

void appendText(QDomDocument& doc, QDomElement& parent, const char* tag, const QString& text) {
    QDomElement element = doc.createElement(tag);
    if (NeedsEscape(text)) {
        element.setAttribute(kEscapedAttr, "1");
        element.appendChild(doc.createTextNode(Escape(text)));
    } else {
        element.appendChild(doc.createTextNode(text));
    }
    parent.appendChild(element);
}

QString readText(const QDomElement& item, const char* tag) {
    const QDomElement element = item.firstChildElement(tag);
    if (element.isNull()) return QString();
    const QString text = element.text();
    return element.attribute(kEscapedAttr) == "1" ? Unescape(text) : text;
}

}  // namespace

QString DefaultPath() { return appstartup::DataFolder() + "/HalvionPlayer.plist"; }

bool IsPlistPath(const QString& path) {
    return !path.isEmpty() && path.endsWith(".plist", Qt::CaseInsensitive);
}

bool NeedsEscape(const QString& text) {
    if (blanksOnly(text)) return true;
    for (int i = 0; i < text.size(); ++i)
        if (isForbiddenUnit(text, i)) return true;
    return false;
}

QString Escape(const QString& text) {
    const bool allUnits = blanksOnly(text);
    QString out;
    out.reserve(text.size() + 8);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == '%') {
            out += "%25";
        } else if (allUnits || isForbiddenUnit(text, i)) {
            out += QString("%u%1").arg(c.unicode(), 4, 16, QChar('0'));
        } else {
            out += c;
        }
    }
    return out;
}

QString Unescape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == '%' && text.midRef(i + 1, 2) == QLatin1String("25")) {
            out += '%';
            i += 2;
        } else if (c == '%' && i + 5 < text.size() && text.at(i + 1) == 'u') {
            bool ok = false;
            const ushort u = text.midRef(i + 2, 4).toUShort(&ok, 16);
            if (ok && text.midRef(i + 2, 4).size() == 4) {
                out += QChar(u);
                i += 5;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray Serialise(const QVector<PlayListEntry>& entries) {
    QDomDocument doc;
    doc.appendChild(doc.createProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\""));
    QDomElement root = doc.createElement(kRoot);
    doc.appendChild(root);
    for (const PlayListEntry& e : entries) {
        QDomElement item = doc.createElement("item");
        item.setAttribute("type", e.type == 0 ? "video" : "image");
        appendText(doc, item, "name", e.name);
        appendText(doc, item, "path", e.path);
        appendText(doc, item, "extip", e.extip);
        appendText(doc, item, "model", QString::number(e.model));
        root.appendChild(item);
    }
    return doc.toByteArray(4);
}

bool Parse(const QByteArray& document, QVector<PlayListEntry>* entries) {
    QDomDocument doc;
    QString error;
    int line = 0, column = 0;
    if (!doc.setContent(QString::fromUtf8(document), true, &error, &line, &column)) {
        Log::Warn(QString("Play list: not XML (%1 at %2:%3)").arg(error).arg(line).arg(column));
        return false;
    }
    const QDomElement root = doc.documentElement();
    if (root.tagName() != kRoot) {
        Log::Warn(QString("Play list: root element is \"%1\", not \"plist\"").arg(root.tagName()));
        return false;
    }
    QVector<PlayListEntry> parsed;
    for (QDomElement item = root.firstChildElement("item"); !item.isNull();
         item = item.nextSiblingElement("item")) {
        PlayListEntry e;
        e.type = item.attribute("type") == "video" ? 0 : 1;
        e.name = readText(item, "name");
        e.path = readText(item, "path");
        e.extip = readText(item, "extip");
        e.model = readText(item, "model").toInt();  // 0 when missing or not a number
        parsed.push_back(e);
    }
    if (entries) *entries = parsed;
    return true;
}

LoadResult Load(const QString& path, QVector<PlayListEntry>* entries) {
    if (!IsPlistPath(path)) return LOAD_NO_PATH;
    if (!QFileInfo::exists(path)) return LOAD_MISSING;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Log::Error(QString("Play list: cannot open %1: %2").arg(path, file.errorString()));
        return LOAD_UNREADABLE;
    }
    const QByteArray content = file.readAll();
    if (!Parse(content, entries)) return LOAD_CORRUPT;
    return LOAD_OK;
}

bool Save(const QString& path, const QVector<PlayListEntry>& entries) {
    if (!IsPlistPath(path)) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        Log::Error(QString("Play list: cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    const QByteArray content = Serialise(entries);
    if (file.write(content) != content.size() || !file.commit()) {
        Log::Error(QString("Play list: cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

QString KeepAside(const QString& path) {
    QString target = path + ".bak";
    for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = QString("%1.%2.bak").arg(path).arg(n);
    if (!QFile::rename(path, target)) {
        Log::Error(QString("Play list: cannot move %1 aside").arg(path));
        return QString();
    }
    Log::Warn(QString("Play list: kept the unusable file as %1").arg(target));
    return target;
}

QString EntryName(const QString& path) { return QFileInfo(path).completeBaseName(); }

QString FormatDuration(long long durationMs) {
    if (durationMs < 0) durationMs = 0;
    const long long seconds = durationMs / 1000;
    return QString("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QChar('0'))
        .arg((seconds / 60) % 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

QString EntryExtip(const QString& path, bool isPicture, long long durationMs) {
    if (isPicture) return QFileInfo(path).suffix();
    if (durationMs == -1) return QStringLiteral("RTMP");
    return FormatDuration(durationMs);
}

long long ProbeDurationMs(const QString& path) {
    auto info = std::make_unique<CameraMediaInfo>();
    info->duration = -1;
    // The duration comes with the tags whether or not they name a camera.
    mediaMetaReadMovieTags(QFile::encodeName(path).constData(), info.get());
    return info->duration > 0 ? info->duration / 1000 : 0;
}

}  // namespace playliststore
