// The play list document: writing it, and reading it back with a streaming reader.
#include "playlist_store.h"

#include <QDomDocument>
#include <QSet>
#include <QXmlStreamReader>

namespace playliststore {

namespace {

const char kRoot[] = "plist";
const char kEscapedAttr[] = "escaped";

// Decides for one UTF-16 unit whether XML 1.0 can hold it. Tab and newline pass. Other control
// characters below 0x20 and \r fail, and so do U+FFFE, U+FFFF and any surrogate without its
// partner. A proper high-low pair passes.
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

// When the text needs escaping, the element gets escaped="1" so that Parse runs Unescape on it.
// Text that needs none is written as it is, even when it contains "%".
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

}  // namespace

bool NeedsEscape(const QString& text) {
    if (blanksOnly(text)) return true;
    for (int i = 0; i < text.size(); ++i)
        if (isForbiddenUnit(text, i)) return true;
    return false;
}

QString Escape(const QString& text) {
    // For text of blanks only, every unit is escaped, not just the forbidden ones, so the stored
    // text is no longer blank. Example: two spaces become "%u0020%u0020".
    const bool allUnits = blanksOnly(text);
    QString out;
    out.reserve(text.size() + 8);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // "%" is always encoded, so a name that really contains "%u0041" is written "%25u0041" and
        // reads back as itself.
        if (c == '%') {
            out += "%25";
        } else if (allUnits || isForbiddenUnit(text, i)) {
            // Each unit becomes four lowercase hex digits; example: unit 0x01 becomes "%u0001".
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
        // Decoding mirrors Escape: "%25" gives "%", "%u" with four hex digits gives that unit, and
        // any other "%" is kept as it is.
        if (c == '%' && text.midRef(i + 1, 2) == QLatin1String("25")) {
            out += '%';
            i += 2;
        } else if (c == '%' && i + 5 < text.size() && text.at(i + 1) == 'u') {
            bool ok = false;
            const ushort u = text.midRef(i + 2, 4).toUShort(&ok, 16);
            if (ok && text.midRef(i + 2, 4).size() == 4) {
                out += QChar(u);
                // This skips the "u" and the four digits; the loop's ++i steps over the last one.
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

// Each entry becomes one item with its fields in a fixed order. model is written as a number even
// when it is -1; layout is written only when it is not empty.
QByteArray Serialise(const QVector<PlayListEntry>& entries) {
    QDomDocument doc;
    doc.appendChild(doc.createProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\""));
    QDomElement root = doc.createElement(kRoot);
    doc.appendChild(root);
    for (const PlayListEntry& e : entries) {
        QDomElement item = doc.createElement("item");
        // Any type other than 0 is written "image", and Parse reads only "video" back as 0, so
        // every other value loads as 1.
        item.setAttribute("type", e.type == 0 ? "video" : "image");
        appendText(doc, item, "name", e.name);
        appendText(doc, item, "path", e.path);
        appendText(doc, item, "extip", e.extip);
        appendText(doc, item, "model", QString::number(e.model));
        if (!e.layout.isEmpty()) appendText(doc, item, "layout", e.layout);
        root.appendChild(item);
    }
    // 4 is the indent width of the written document.
    return doc.toByteArray(4);
}

bool Parse(const QByteArray& document, QVector<PlayListEntry>* entries, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // The bytes are decoded as UTF-8 before reading, so the encoding named in the declaration
    // plays no part.
    QXmlStreamReader xml(QString::fromUtf8(document));
    QVector<PlayListEntry> parsed;
    // Levels: 1 the root, 2 an item, 3 a field of the item; text below a field belongs to it.
    int depth = 0;
    bool sawRoot = false;
    PlayListEntry entry;
    QString field;       // the item's field being read, empty outside one
    bool fieldEscaped = false;
    QString text;
    QSet<QString> seen;  // fields already read for this item: the first one counts
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            // depth goes up on every start element and down on every end element, whatever the
            // tag, so it is always the current level. Example: a field is at 3, and an element
            // inside it is at 4.
            if (++depth > kMaxDepth)
                return fail(QString("elements nested deeper than %1 at %2:%3")
                                .arg(kMaxDepth).arg(xml.lineNumber()).arg(xml.columnNumber()));
            if (depth == 1) {
                if (xml.qualifiedName() != QLatin1String(kRoot))
                    return fail(QString("root element is \"%1\", not \"plist\"").arg(xml.qualifiedName()));
                sawRoot = true;
            } else if (depth == 2 && xml.qualifiedName() == QLatin1String("item")) {
                entry = PlayListEntry();
                entry.type = xml.attributes().value("type") == QLatin1String("video") ? 0 : 1;
                entry.model = 0;  // when missing or not a number
                seen.clear();
            } else if (depth == 3 && field.isEmpty()) {
                const QString name = xml.qualifiedName().toString();
                if ((name == "name" || name == "path" || name == "extip" || name == "model" || name == "layout") &&
                    !seen.contains(name)) {
                    field = name;
                    fieldEscaped = xml.attributes().value(kEscapedAttr) == QLatin1String("1");
                    text.clear();
                }
            }
            break;
        case QXmlStreamReader::Characters:
            // Text is gathered over several Characters events, including text from elements below
            // the field, until the field closes.
            if (!field.isEmpty()) text += xml.text();
            break;
        case QXmlStreamReader::EndElement:
            if (depth == 3 && !field.isEmpty()) {
                // Text of blanks only is layout, as for any XML reader that drops it.
                QString value = text.trimmed().isEmpty() ? QString() : text;
                // Only fields marked escaped are unescaped, so a "%" in a plain field stays as
                // written.
                if (fieldEscaped) value = Unescape(value);
                if (field == "name") entry.name = value;
                else if (field == "path") entry.path = value;
                else if (field == "extip") entry.extip = value;
                else if (field == "layout") entry.layout = value;
                else entry.model = value.toInt();
                seen.insert(field);
                field.clear();
            } else if (depth == 2 && xml.qualifiedName() == QLatin1String("item")) {
                // An item is stored when it closes, with whatever fields it held; missing fields
                // keep the values set when it started.
                parsed.push_back(entry);
            }
            --depth;
            break;
        default:
            break;
        }
    }
    // A reader error anywhere, even after the root, fails the whole parse, and *entries is left
    // unchanged on every failure.
    if (xml.hasError())
        return fail(QString("not XML (%1 at %2:%3)").arg(xml.errorString()).arg(xml.lineNumber()).arg(xml.columnNumber()));
    // An empty document, or one holding only comments, has no root and also fails.
    if (!sawRoot) return fail("no root element");
    if (entries) *entries = parsed;
    return true;
}

}  // namespace playliststore
