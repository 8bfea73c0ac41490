/*
 * A fixed-height bar across the top of a frameless window, with a centred bold title and an
 * optional close button on the right. Dragging with the left button moves the whole window: a
 * press records the cursor's offset from the window frame's corner, each move keeps that offset,
 * and a release ends the drag. The close button emits CloseBtnClicked and then closes the window.
 */
#include "typebar.h"

#include "wrapping_label.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

TypeBar::TypeBar(QWidget* parent) : QWidget(parent) {
    setObjectName("TypeBar");
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // Titles are often file names: plain text, on a second line when they are long.
    title_ = new WrappingLabel(this);
    title_->setObjectName("TypeBarTitle");
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setBold(true);
    title_->setFont(font);

    closeBtn_ = new QPushButton(QString::fromUtf8("\u2715"), this);
    closeBtn_->setObjectName("TypeBarCloseBtn");
    // The 30-pixel button in the 44-pixel bar, centred vertically, leaves 7 pixels above and
    // below.
    closeBtn_->setFixedSize(kHeight - 14, kHeight - 14);
    closeBtn_->setFlat(true);
    closeBtn_->setFocusPolicy(Qt::NoFocus);
    closeBtn_->setCursor(Qt::PointingHandCursor);
    closeBtn_->hide();

    // The title stays centred over the full width whether or not the close button shows.
    auto* layout = new QHBoxLayout(this);
    // The left margin, 37, equals the right margin of 7 plus the 30-pixel button, so the title's
    // centre matches the bar's centre.
    layout->setContentsMargins(kHeight - 7, 0, 7, 0);
    layout->setSpacing(0);
    layout->addWidget(title_, 1);
    layout->addWidget(closeBtn_, 0, Qt::AlignVCenter);

    connect(closeBtn_, &QPushButton::clicked, this, [this]() {
        emit CloseBtnClicked();
        // The signal goes out first, so listeners run before the window closes.
        window()->close();
    });
}

void TypeBar::SetTitleText(const QString& text) { title_->setText(text); }

QString TypeBar::TitleText() const { return title_->text(); }

void TypeBar::SetCloseBtnVisible(bool visible) { closeBtn_->setVisible(visible); }

bool TypeBar::IsCloseBtnVisible() const { return !closeBtn_->isHidden(); }

void TypeBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        // A press at global (500,300) on a window framed at (400,250) stores (100,50); a move to
        // (520,310) then puts the window at (420,260).
        dragOffset_ = event->globalPos() - window()->frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TypeBar::mouseMoveEvent(QMouseEvent* event) {
    // Checking the held buttons ends the drag at the next move if a release never reached the bar.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        window()->move(event->globalPos() - dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TypeBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}
