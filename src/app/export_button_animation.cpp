/*
 * Animates an export button with a QTimer. Start saves the button's own style and text, then
 * starts the timer. Each tick advances the frame and shows either a frame picture or a text wheel.
 * Stop restores what Start saved.
 */
#include "export_button_animation.h"

#include "plain_text.h"

#include <QAbstractButton>
#include <QFile>
#include <QTimer>

ExportButtonAnimation::ExportButtonAnimation(QAbstractButton* button, QObject* parent)
    : QObject(parent), button_(button), timer_(new QTimer(this)) {
    timer_->setInterval(kIntervalMs);
    connect(timer_, &QTimer::timeout, this, &ExportButtonAnimation::OnExportTimerOut);
}

bool ExportButtonAnimation::IsRunning() const { return timer_->isActive(); }

void ExportButtonAnimation::Start(const QString& fileName) {
    fileName_ = fileName;
    // Saving only when idle keeps a restart from capturing an animation frame as the normal look.
    if (!timer_->isActive() && button_) {
        normalStyle_ = button_->styleSheet();
        normalText_ = button_->text();
    }
    frame_ = 0;
    timer_->start();
}

void ExportButtonAnimation::Stop() {
    const bool wasRunning = timer_->isActive();
    timer_->stop();
    frame_ = 0;
    if (!button_ || !wasRunning) return;
    button_->setStyleSheet(normalStyle_);
    button_->setText(normalText_);
    button_->setToolTip(tr("Export"));
}

void ExportButtonAnimation::OnExportTimerOut() {
    // Frames run from 1 to 14 and wrap: from 0 or 14, the next frame is 1.
    frame_ = frame_ % kFrames + 1;
    if (!button_) return;
    button_->setToolTip(plaintext::ToolTip(fileName_ + " " + tr("is exporting")));
    const QString image = QString(":/images/4K/exporting/exporting%1.png").arg(frame_);
    if (QFile::exists(image)) {
        button_->setStyleSheet(
            QString("QToolButton{ border-image: url(:/images/4K/exporting/exporting%1.png); background: #000000;}")
                .arg(frame_));
    } else {
        // Builds without the frame pictures turn a small wheel in the button's text.
        static const QString wheel = QString::fromUtf8("\u25D0\u25D3\u25D1\u25D2");
        // The wheel has four signs, so frame 5 shows the second one.
        button_->setText(QString(wheel.at(frame_ % wheel.size())));
    }
}
