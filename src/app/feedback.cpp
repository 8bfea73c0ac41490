/*
 * Builds a frameless message dialog with rounded corners from a title bar, a wrapping plain-text
 * label and two optional buttons, and keeps it centred on its parent's top-level window. The left
 * button and Enter emit LeftBtnClicked and accept; the right button emits RightBtnClicked and
 * rejects; Escape only rejects. Button labels follow language changes until a caller sets its own
 * text, which the two flags record. applyFlags switches between popup and dialog windows, and
 * showEvent puts an event filter on the parent window so later moves and resizes recentre the
 * dialog.
 */
#include "feedback.h"

#include "typebar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

Feedback::Feedback(QWidget* parent) : QDialog(parent) {
    setObjectName("Feedback");
    // A popup by default; UseDialogType switches it to a dialog window.
    applyFlags(Qt::Popup);
    // The transparent background lets paintEvent's rounded rectangle shape the corners.
    setAttribute(Qt::WA_TranslucentBackground);

    typeBar_ = new TypeBar(this);

    text_ = new QLabel(this);
    text_->setObjectName("FeedbackText");
    // Notices quote file names, tags and server answers: never markup.
    text_->setTextFormat(Qt::PlainText);
    text_->setAlignment(Qt::AlignVCenter | Qt::AlignHCenter);
    text_->setWordWrap(true);
    // Lets the user select and copy the notice's text.
    text_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    text_->setOpenExternalLinks(true);

    leftBtn_ = new QPushButton(this);
    leftBtn_->setObjectName("FeedbackLeftBtn");
    leftBtn_->setMinimumWidth(90);
    // Neither button becomes the dialog's default, so keyPressEvent alone decides what Return
    // does.
    leftBtn_->setAutoDefault(false);
    rightBtn_ = new QPushButton(this);
    rightBtn_->setObjectName("FeedbackRightBtn");
    rightBtn_->setMinimumWidth(90);
    rightBtn_->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 0, 20, 16);
    buttons->setSpacing(20);
    // Stretches on both sides keep the buttons centred, including when one of them is hidden.
    buttons->addStretch(1);
    buttons->addWidget(leftBtn_);
    buttons->addWidget(rightBtn_);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(typeBar_);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(20, 8, 20, 8);
    body->addWidget(text_, 1);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);

    connect(leftBtn_, &QPushButton::clicked, this, [this]() {
        emit LeftBtnClicked();
        accept();
    });
    connect(rightBtn_, &QPushButton::clicked, this, [this]() {
        emit RightBtnClicked();
        reject();
    });

    retranslate();
}

void Feedback::retranslate() {
    // A caller's own text survives language changes.
    if (!leftTextSet_) leftBtn_->setText(tr("OK"));
    if (!rightTextSet_) rightBtn_->setText(tr("Cancel"));
}

void Feedback::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
}

void Feedback::SetText(const QString& text) { text_->setText(text); }

void Feedback::SetTitleText(const QString& text) { typeBar_->SetTitleText(text); }

void Feedback::SetLeftBtnShown(bool shown) { leftBtn_->setVisible(shown); }

void Feedback::SetRightBtnShown(bool shown) { rightBtn_->setVisible(shown); }

void Feedback::SetLeftBtnText(const QString& text) {
    leftTextSet_ = true;
    leftBtn_->setText(text);
}

void Feedback::SetRightBtnText(const QString& text) {
    rightTextSet_ = true;
    rightBtn_->setText(text);
}

void Feedback::applyFlags(Qt::WindowFlags kind) {
    const bool wasVisible = isVisible();
    // setWindowFlags hides a visible widget, so the dialog is shown again if it was visible
    // before.
    setWindowFlags(kind | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    if (wasVisible) show();
}

void Feedback::UseDialogType() { applyFlags(Qt::Dialog); }

void Feedback::UsePopupType() { applyFlags(Qt::Popup); }

void Feedback::SetHtmlText(const QString&) {}

void Feedback::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(238, 238, 238));
    painter.drawRoundedRect(rect(), 3, 3);
}

void Feedback::keyPressEvent(QKeyEvent* event) {
    // Enter acts as the left button even when that button is hidden.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit LeftBtnClicked();
        accept();
        return;
    }
    // Escape closes as the title bar's close button does (neither button's signal).
    if (event->matches(QKeySequence::Cancel)) {
        reject();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Feedback::showEvent(QShowEvent* event) {
    // A notice without buttons still has a way out for the mouse.
    if (leftBtn_->isHidden() && rightBtn_->isHidden()) typeBar_->SetCloseBtnVisible(true);
    centreOnParent();
    // The window manager may place the main window after the notice appeared (a file named
    // on the command line): the notice follows the window while it shows.
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    // The filter is moved only when the parent's window has changed, so repeated shows install it
    // once.
    if (window != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window;
        if (watchedWindow_) watchedWindow_->installEventFilter(this);
    }
    QDialog::showEvent(event);
}

bool Feedback::eventFilter(QObject* watched, QEvent* event) {
    // Only geometry and state changes of the watched window recentre the dialog, and only while it
    // is visible.
    if (watched == watchedWindow_ && isVisible() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show ||
         event->type() == QEvent::WindowStateChange))
        centreOnParent();
    return QDialog::eventFilter(watched, event);
}

void Feedback::centreOnParent() {
    const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window || !window->isVisible()) return;
    const QRect area = window->frameGeometry();
    // Uses the larger of the frame size and size(), in case the frame is not yet counted before
    // the first show.
    const QSize own = frameGeometry().size().expandedTo(size());
    // For example, a window centred at (960,540) and a 400 by 200 dialog put its top-left corner
    // at (760,440).
    move(area.center() - QPoint(own.width() / 2, own.height() / 2));
}
