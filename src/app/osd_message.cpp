/*
 * A label over the window that logs and shows a text centred near the top until a single-shot
 * timer hides it; each new message restarts the timer.
 */
#include "osd_message.h"

#include "log.h"

OsdMessage::OsdMessage(QWidget* window) : QLabel(window) {
    setObjectName("OsdMessage");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet("QLabel#OsdMessage{background:rgba(0,0,0,170);color:white;font-size:16px;"
                  "padding:6px 14px;border-radius:4px;}");
    hide();
    hideTimer_.setSingleShot(true);
    connect(&hideTimer_, &QTimer::timeout, this, &QWidget::hide);
}

void OsdMessage::showMessage(const QString& text, int ms, bool important) {
    Log::Info("OSD: %s", text.toUtf8().constData());
    // An ordinary message is dropped, though logged, while an important one is visible.
    if (important_ && isVisible() && !important) return;
    important_ = important;
    setText(text);
    adjustSize();
    const QWidget* window = parentWidget();
    // Below the menu bar, centred.
    move((window->width() - width()) / 2, 48);
    raise();
    show();
    hideTimer_.start(ms);
}
