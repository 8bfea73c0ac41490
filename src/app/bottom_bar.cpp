/*
 * Builds the translucent control bar of the player window and the small widgets it uses.
 * ProgressSlider turns a click beside its handle into an immediate value and sliderMoved. On every
 * pointer move it also reports the pointer's fraction along the groove through SliderPercent,
 * which BottomBar forwards as SliderPercentSig. BarButton repaints each button's icon as a flat
 * glyph whose colour depends on state. BottomBar lays the slider over a row of buttons and time
 * labels, and ties five exclusive projection actions in a BottomMenu to one signal each.
 */
#include "bottom_bar.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

// ---- ProgressSlider

ProgressSlider::ProgressSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
    // With tracking off, a drag only emits sliderMoved; the value (and valueChanged) changes when
    // the handle is released.
    setTracking(false);
    // Mouse tracking makes mouseMoveEvent run with no button held, so hover percentages flow while
    // the pointer just passes over.
    setMouseTracking(true);
    // Keys belong to the window: Space and the arrows must reach it, not move this slider.
    setFocusPolicy(Qt::NoFocus);
}

// With width 200 the span is 178. For x 100 the result is (100-11)/178 ≈ 0.5 and true. For x 5
// with the range test it is 0 and false; without the test it is about -0.034 and true, since
// nothing is clamped.
bool ProgressSlider::percentAt(int x, int width, bool rangeTest, double* percent) {
    const int span = width - 2 * kInset;
    if (rangeTest && (x < kInset || x > width - kInset || span <= 0)) {
        *percent = 0;
        return false;
    }
    *percent = span > 0 ? double(x - kInset) / double(span) : 0;
    return true;
}

// Maps a point to a value the way the style lays the slider out. Half the handle length is taken
// off, so the handle's centre lands on the pointer. The usable length is the groove minus one
// handle.
int ProgressSlider::valueAt(const QPoint& pos) const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    if (orientation() == Qt::Horizontal) {
        const int len = handle.width();
        // Example: groove at x 0 and 200 wide, handle 20, range 0-1000, pointer at 110. This gives
        // position 100 of 180, about 556.
        return QStyle::sliderValueFromPosition(minimum(), maximum(), pos.x() - groove.x() - len / 2,
                                               groove.width() - len, opt.upsideDown);
    }
    const int len = handle.height();
    return QStyle::sliderValueFromPosition(minimum(), maximum(), pos.y() - groove.y() - len / 2,
                                           groove.height() - len, opt.upsideDown);
}

void ProgressSlider::mousePressEvent(QMouseEvent* event) {
    lastPos_ = event->pos();
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // Only a left click off the handle jumps there; a press on the handle falls through to
    // QSlider's normal drag.
    if (event->button() == Qt::LeftButton && !handle.contains(event->pos()) && isEnabled()) {
        // A click beside the handle puts it (and the playback) where the click is.
        const int value = valueAt(event->pos());
        // Position and value are both set at once, because with tracking off a moved position
        // alone would not change the value.
        setSliderPosition(value);
        setValue(value);
        // Emitted by hand so listeners see a click the same way as a drag.
        emit sliderMoved(value);
        event->accept();
        return;
    }
    QSlider::mousePressEvent(event);
}

void ProgressSlider::mouseMoveEvent(QMouseEvent* event) {
    lastPos_ = event->pos();
    double percent = 0;
    // rangeTest_ decides whether the insets at both ends count as outside, hiding the tip.
    const bool visible = percentAt(event->pos().x(), width(), rangeTest_, &percent);
    emit SliderPercent(percent, visible);
    QSlider::mouseMoveEvent(event);
}

void ProgressSlider::enterEvent(QEvent* event) {
    setCursor(Qt::PointingHandCursor);
    QSlider::enterEvent(event);
}

void ProgressSlider::leaveEvent(QEvent* event) {
    setCursor(Qt::ArrowCursor);
    // Leaving always reports (0, false), so whoever follows the signal can hide the tip.
    emit SliderPercent(0, false);
    QSlider::leaveEvent(event);
}

// ---- SliderTime

SliderTime::SliderTime(QWidget* parent) : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint) {
    setObjectName("SliderTime");
    setAttribute(Qt::WA_TranslucentBackground);
    // The tip window appears without taking activation from the main window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(62, 36);
    label_ = new QLabel(this);
    label_->setAlignment(Qt::AlignCenter);
    label_->setStyleSheet("QLabel{color:white;font-size:11px;}");
    // The label covers the top 28 of the 36 pixels, the bubble's body; the lower 8 hold the arrow.
    label_->setGeometry(0, 0, 62, 28);
}

void SliderTime::setText(const QString& text) { label_->setText(text); }
QString SliderTime::text() const { return label_->text(); }

void SliderTime::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width(), height() - 8), 4, 4);
    // The bubble points down at the slider.
    QPolygonF arrow;
    // A triangle 12 pixels wide, centred under the body, with its point at the bottom edge.
    arrow << QPointF(width() / 2.0 - 6, height() - 8) << QPointF(width() / 2.0 + 6, height() - 8)
          << QPointF(width() / 2.0, height());
    path.addPolygon(arrow);
    // simplified() merges body and arrow into one outline, so the half-transparent fill is applied
    // once.
    p.fillPath(path.simplified(), QColor(0, 0, 0, 128));
}

// ---- BarButton

const QColor BarButton::kNormal(255, 255, 255);
const QColor BarButton::kHover(255, 213, 0);
const QColor BarButton::kPressed(239, 200, 0);
const QColor BarButton::kDisabled(150, 150, 150);

BarButton::BarButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setIconSize(QSize(20, 20));
}

// Renders the icon at the given size. SourceIn then keeps each pixel's alpha but replaces its
// colour, so the glyph becomes a flat silhouette. A null icon comes back unchanged.
QIcon BarButton::Tinted(const QIcon& icon, const QSize& size, const QColor& colour) {
    if (icon.isNull()) return icon;
    QImage shape = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&shape);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(shape.rect(), colour);
    painter.end();
    return QIcon(QPixmap::fromImage(shape));
}

void BarButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The order of tests sets precedence: disabled before pressed or checked, and those before
    // hover. For example, a checked button under the pointer draws in kPressed.
    const QColor colour = !isEnabled() ? kDisabled
                          : isDown() || isChecked() ? kPressed
                          : (option.state & QStyle::State_MouseOver) ? kHover
                                                                     : kNormal;
    option.icon = Tinted(option.icon, option.iconSize, colour);
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

// ---- VolumeSllider

VolumeSllider::VolumeSllider(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setObjectName("VolumePopup");
    setAttribute(Qt::WA_TranslucentBackground);
    // The pop-up takes focus so keyPressEvent receives Up and Down.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setFixedSize(62, 204);
    slider_ = new ProgressSlider(Qt::Vertical, this);
    slider_->setObjectName("VolumeSlider");
    slider_->setRange(0, 100);
    // With the range test off, every move over the volume slider reports a percentage, including
    // at the ends.
    slider_->setRangeTest(false);
    // The volume follows the handle while it is dragged.
    slider_->setTracking(true);
    mute_ = new BarButton(this);
    mute_->setObjectName("MuteButton");
    mute_->setFocusPolicy(Qt::NoFocus);
    mute_->setIcon(style()->standardIcon(QStyle::SP_MediaVolume));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 12, 8, 8);
    layout->addWidget(slider_, 1, Qt::AlignHCenter);
    layout->addWidget(mute_, 0, Qt::AlignHCenter);
}

// Up and Down become volume signals rather than moving the slider; any other key goes to QWidget's
// handling.
void VolumeSllider::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up) {
        emit volumeUp();
    } else if (event->key() == Qt::Key_Down) {
        emit volumeDown();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void VolumeSllider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 160));
    p.drawRoundedRect(rect(), 4, 4);
}

// ---- BottomMenu

BottomMenu::BottomMenu(bool chinese, QWidget* parent) : QMenu(parent) {
    setObjectName("ProjectionMenu");
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowOpacity(0.7);
    // The menu is narrower for the Chinese locales.
    setFixedSize(chinese ? 120 : 140, 220);
    setStyleSheet("QMenu{background:rgba(20,20,20,230);color:white;border-radius:4px;padding:6px 0;}"
                  "QMenu::item{padding:10px 16px;}QMenu::item:selected{background:rgba(255,213,0,90);}"
                  "QMenu::item:checked{color:#ffd500;}");
}

// ---- BottomBar

BottomBar::BottomBar(const QString& locale, QWidget* parent) : QWidget(parent) {
    setObjectName("BottomBar");
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);

    slider_ = new ProgressSlider(Qt::Horizontal, this);
    slider_->setObjectName("ProgressSlider");
    // An empty range keeps the handle at 0 until a range is set on the slider.
    slider_->setRange(0, 0);

    play_ = makeButton("PlayButton");
    play_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    current_ = new QLabel("00:00:00", this);
    current_->setObjectName("CurrentTime");
    separator_ = new QLabel("/", this);
    total_ = new QLabel("00:00:00", this);
    total_->setObjectName("TotalTime");
    for (QLabel* l : {current_, separator_, total_}) l->setStyleSheet("QLabel{color:white;}");
    volume_ = makeButton("VolumeButton");
    volume_->setIcon(style()->standardIcon(QStyle::SP_MediaVolume));
    capture_ = makeButton("CaptureButton");
    capture_->setText(tr("Capture"));
    projection_ = makeButton("ProjectionButton");
    projection_->setText(tr("General"));
    export_ = makeButton("ExportButton");
    export_->setText(tr("Export"));
    fullScreen_ = makeButton("FullScreenButton");
    fullScreen_->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
    fullScreen_->setToolTip(tr("Fullscreen"));
    connect(capture_, &QToolButton::clicked, this, &BottomBar::Capture);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 10, 4);
    row->addWidget(play_);
    row->addWidget(current_);
    row->addWidget(separator_);
    row->addWidget(total_);
    row->addWidget(volume_);
    row->addStretch(1);
    row->addWidget(capture_);
    row->addWidget(projection_);
    row->addWidget(export_);
    row->addWidget(fullScreen_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(slider_);
    layout->addLayout(row);

    // Only these two exact locale strings count as Chinese; any other value gets the wider menu.
    const bool chinese = locale == "zh_CN" || locale == "zh_TCN";
    menu_ = new BottomMenu(chinese, this);
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    // QT_TR_NOOP only marks the texts for translation; tr() translates them when each action is
    // made.
    const char* names[5] = {QT_TR_NOOP("General"), QT_TR_NOOP("Curved"), QT_TR_NOOP("Fisheye"),
                            QT_TR_NOOP("Little planet"), QT_TR_NOOP("Panoramic")};
    // Parallel to names: action i emits signals_[i], so "Panoramic" at index 4 emits
    // OriginalActionTriggered.
    void (BottomBar::*signals_[5])() = {&BottomBar::PersActionTriggered, &BottomBar::CurvedActionTriggered,
                                        &BottomBar::FisheyeActionTriggered, &BottomBar::LittlePlanetActionTriggered,
                                        &BottomBar::OriginalActionTriggered};
    for (int i = 0; i < 5; ++i) {
        actions_[i] = new QAction(tr(names[i]), group);
        actions_[i]->setCheckable(true);
        menu_->addAction(actions_[i]);
        connect(actions_[i], &QAction::triggered, this, signals_[i]);
    }
    // "General" starts checked; the exclusive group unchecks the previous action whenever another
    // is checked.
    actions_[0]->setChecked(true);
    connect(slider_, &ProgressSlider::SliderPercent, this, &BottomBar::SliderPercentSig);
}

QToolButton* BottomBar::makeButton(const QString& name) {
    auto* b = new BarButton(this);
    b->setObjectName(name);
    // Buttons never take the keyboard: Space and the arrows go to the window.
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet("QToolButton{color:white;border:none;padding:4px 8px;}"
                     "QToolButton:hover{color:#ffd500;background:rgba(255,255,255,30);}"
                     "QToolButton:disabled{color:#969696;}");
    return b;
}

QList<QAction*> BottomBar::projectionActions() const {
    return {actions_[0], actions_[1], actions_[2], actions_[3], actions_[4]};
}

// setChecked does not emit triggered, so these setters mark the current projection without sending
// its signal again.
void BottomBar::SetPanoActionClicked() { actions_[0]->setChecked(true); }
void BottomBar::SetCurvedActionClicked() { actions_[1]->setChecked(true); }
void BottomBar::SetFisheyeActionClicked() { actions_[2]->setChecked(true); }
void BottomBar::SetLittlePlanetActionClicked() { actions_[3]->setChecked(true); }
void BottomBar::SetPanoramicActionClicked() { actions_[4]->setChecked(true); }

void BottomBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 140));
}

void BottomBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape is consumed here and leaves the rest of the window's keys alone.
        emit quitFullscree();
        return;
    }
    // Space, arrows: the window's own keys.
    event->ignore();
}
