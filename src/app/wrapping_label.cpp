#include "wrapping_label.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace {
// Lays the text out in the given width and returns the height its lines take.
int layoutText(const QString& text, const QFont& font, Qt::Alignment align, int width, QTextLayout* layout) {
    layout->setText(text);
    layout->setFont(font);
    QTextOption option(align & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    qreal y = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        // The line's own height: the font's line spacing can be less than a line needs.
        y += line.height();
    }
    layout->endLayout();
    return std::max(QFontMetrics(font).height(), int(std::ceil(y)));
}
}  // namespace

WrappingLabel::WrappingLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

int WrappingLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    QTextLayout layout;
    return layoutText(text(), font(), alignment(), width - m.left() - m.right(), &layout) + m.top() + m.bottom();
}

QSize WrappingLabel::sizeHint() const {
    // One line as wide as the text; a layout that narrows it asks heightForWidth.
    const QMargins m = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(text()) + m.left() + m.right();
    return QSize(width, heightForWidth(width));
}

QSize WrappingLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return QSize(fontMetrics().averageCharWidth() * 4 + m.left() + m.right(),
                 fontMetrics().height() + m.top() + m.bottom());
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    QTextLayout layout;
    const int height = layoutText(text(), font(), alignment(), area.width(), &layout);
    QPointF origin = area.topLeft();
    if (alignment() & Qt::AlignVCenter) origin.ry() += std::max(0, area.height() - height) / 2.0;
    else if (alignment() & Qt::AlignBottom) origin.ry() += std::max(0, area.height() - height);
    layout.draw(&painter, origin);
}
