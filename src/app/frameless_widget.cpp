/*
 * Gives a frameless main window its own resizing by the right and bottom edges. Moves with no
 * button held pick the cursor and decide which dimensions a drag would change. A left press in
 * such a zone starts resizing and records the global point and the size. Moves with the left
 * button held then resize from that record, and the release ends it. Without the frameless look
 * every move goes to QMainWindow and a press never starts resizing.
 */
#include "frameless_widget.h"

#include <QMouseEvent>
#include <algorithm>

// Mouse tracking makes moves with no button held arrive here, which is how the edge zones are
// found before any press.
FramelessWidget::FramelessWidget(QWidget* parent) : QMainWindow(parent) { setMouseTracking(true); }

void FramelessWidget::setFrameless(bool on) {
    frameless_ = on;
    setWindowFlag(Qt::FramelessWindowHint, on);
    // The edge zone must belong to this widget, not to the view that fills it.
    setContentsMargins(on ? kEdge : 0, 0, on ? kEdge : 0, on ? kEdge : 0);
}

void FramelessWidget::setOwnMinimumSize(int width, int height) {
    minWidth_ = width;
    minHeight_ = height;
}

// The resize flags come from the last hover, so a press resizes only when the pointer was last
// seen in an edge zone; the event is accepted either way.
void FramelessWidget::mousePressEvent(QMouseEvent* event) {
    if (frameless_ && event->button() == Qt::LeftButton && (resizeWidth_ || resizeHeight_)) {
        resizing_ = true;
        pressPoint_ = event->globalPos();
        pressWidth_ = width();
        pressHeight_ = height();
    }
    event->accept();
}

void FramelessWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!frameless_) {
        QMainWindow::mouseMoveEvent(event);
        return;
    }
    const QPoint p = event->pos();
    if (event->buttons() == Qt::NoButton) {
        const bool nearBottom = p.y() >= height() - kEdge;
        const bool nearRight = p.x() >= width() - kEdge;
        const bool cornerBottom = nearBottom && p.x() >= width() - kCorner;
        const bool cornerRight = nearRight && p.y() >= height() - kCorner;
        if (cornerBottom || cornerRight) {
            setCursor(Qt::SizeFDiagCursor);
            resizeWidth_ = resizeHeight_ = true;
        } else if (nearBottom) {
            setCursor(Qt::SizeVerCursor);
            resizeWidth_ = false;
            resizeHeight_ = true;
        } else if (nearRight) {
            setCursor(Qt::SizeHorCursor);
            resizeWidth_ = true;
            resizeHeight_ = false;
        } else {
            setCursor(Qt::ArrowCursor);
            resizeWidth_ = resizeHeight_ = false;
        }
        return;
    }
    if (!resizing_ || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint d = event->globalPos() - pressPoint_;
    // Small moves leave the size as it is and keep the press point, so they add up until one axis
    // reaches kDragThreshold (20 pixels) from it.
    if (std::abs(d.x()) < kDragThreshold && std::abs(d.y()) < kDragThreshold) return;
    int w = width(), h = height();
    // Each step counts from the size at the last applied step: pressWidth_ 800, a drag of -30 and
    // minWidth_ 600 give 770, while a drag of -300 gives 600.
    if (resizeWidth_) w = std::max(pressWidth_ + d.x(), minWidth_);
    if (resizeHeight_) h = std::max(pressHeight_ + d.y(), minHeight_);
    resize(w, h);
    // Re-basing after each applied step makes the next offset count from this point, not from the
    // original press.
    pressWidth_ = w;
    pressHeight_ = h;
    pressPoint_ = event->globalPos();
}

void FramelessWidget::mouseReleaseEvent(QMouseEvent* event) {
    resizing_ = false;
    if (frameless_) setCursor(Qt::ArrowCursor);
    QMainWindow::mouseReleaseEvent(event);
}
