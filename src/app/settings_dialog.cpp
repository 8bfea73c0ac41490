/*
 * Builds the frame shared by the settings dialogs: a frameless, translucent dialog whose only
 * visible background is the rounded rectangle painted here, with the title bar on top, a content
 * layout that subclasses fill through content(), and a centred Cancel/OK row. The button texts
 * come from retranslate(), which runs once at construction and again on every language change.
 * Just before it is shown, the dialog grows to the height its layout needs. Run() lets a caller's
 * runner answer in place of the modal exec().
 */
#include "settings_dialog.h"

#include "typebar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

// A null dialog gives false without running anything; when a runner is set, its answer replaces
// exec().
bool SettingsDialog::Run(QDialog* dialog, const Runner& runner) {
    if (!dialog) return false;
    return runner ? runner(dialog) : dialog->exec() == QDialog::Accepted;
}

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Together with the frameless flag, this leaves the corners outside paintEvent's radius-3
    // rectangle transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    typeBar_ = new TypeBar(this);
    typeBar_->SetCloseBtnVisible(true);

    okBtn_ = new QPushButton(this);
    okBtn_->setObjectName("SettingsOkBtn");
    okBtn_->setDefault(true);
    okBtn_->setStyleSheet("QPushButton{background:#ffd500;color:#333333;border:none;min-width:90px;min-height:28px;}"
                          "QPushButton:hover{background:#efc800;}");
    cancelBtn_ = new QPushButton(this);
    cancelBtn_->setObjectName("SettingsCancelBtn");
    cancelBtn_->setStyleSheet(
        "QPushButton{background:#ffffff;color:#333333;border:1px solid #cccccc;min-width:90px;min-height:28px;}");

    // Added below with stretch 1, so any extra height goes to the content, not to the title bar or
    // the button row.
    content_ = new QVBoxLayout;
    content_->setContentsMargins(30, 12, 30, 12);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 0, 20, 16);
    buttons->setSpacing(20);
    // The stretches on both sides keep the two buttons centred whatever the dialog's width.
    buttons->addStretch(1);
    buttons->addWidget(cancelBtn_);
    buttons->addWidget(okBtn_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(typeBar_);
    layout->addLayout(content_, 1);
    layout->addLayout(buttons);

    connect(okBtn_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelBtn_, &QPushButton::clicked, this, &QDialog::reject);
    // Qualified call: while the base is being constructed, an override could not run anyway. Later
    // language changes reach overrides through changeEvent.
    SettingsDialog::retranslate();
}

void SettingsDialog::retranslate() {
    okBtn_->setText(tr("OK"));
    cancelBtn_->setText(tr("Cancel"));
}

void SettingsDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
}

void SettingsDialog::showEvent(QShowEvent* event) {
    // Activated first so the size hints reflect the current texts. With height-for-width (wrapped
    // text), the height for the present width counts. Example: at width 400 with height 200, a
    // need of 260 fixes the size at 400 x 260. The dialog only grows here, never shrinks.
    layout()->activate();
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                     : layout()->totalMinimumSize().height();
    if (needed > height()) setFixedSize(width(), needed);
    QDialog::showEvent(event);
}

void SettingsDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(238, 238, 238));
    painter.drawRoundedRect(rect(), 3, 3);
}
