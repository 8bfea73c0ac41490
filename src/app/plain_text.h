#pragma once
// Texts that come from files and streams (names, tags, addresses) are shown as they are.
// Tool tips have no plain-text switch: Qt renders one as markup when it merely looks like
// markup, so such a text is handed over already converted.
#include <QString>
#include <QTextDocument>

namespace plaintext {

inline QString ToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

}  // namespace plaintext
