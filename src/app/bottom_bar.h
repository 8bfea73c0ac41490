#pragma once
// The translucent control bar at the bottom of the main window and its pop-ups: progress
// slider with hover time tip, volume pop-up and projection menu.
#include <QMenu>
#include <QSlider>
#include <QToolButton>
#include <QWidget>

class QActionGroup;
class QLabel;

// Slider with the hover signal the time tip follows. Tracking is off: its value (and the
// seek that follows it) changes only when the user lets go or clicks the groove.
class ProgressSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr int kInset = 11;  // the groove's inset at both ends, in pixels

    explicit ProgressSlider(Qt::Orientation orientation, QWidget* parent = nullptr);
    // Without the range test every move reports a percentage (the volume pop-up's slider).
    void setRangeTest(bool on) { rangeTest_ = on; }
    void setPlaybackPosition(long ms) { playbackPosition_ = ms; }
    long playbackPosition() const { return playbackPosition_; }
    int lastPointerX() const { return lastPos_.x(); }
    // The hover report for a pointer at x: visible false in the insets.
    static bool percentAt(int x, int width, bool rangeTest, double* percent);

signals:
    void SliderPercent(double percent, bool visible);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int valueAt(const QPoint& pos) const;

    QPoint lastPos_;
    long playbackPosition_ = 0;
    bool rangeTest_ = true;
};

// The hover time tip: a small bubble above the progress slider.
class SliderTime : public QWidget {
    Q_OBJECT
public:
    explicit SliderTime(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
};

// A button of the dark bar: whatever picture it is given (the style's standard icons are drawn
// dark for light windows) it draws as a light glyph, yellow under the pointer and grey when
// disabled, so it reads on the bar in every state.
class BarButton : public QToolButton {
    Q_OBJECT
public:
    static const QColor kNormal;
    static const QColor kHover;
    static const QColor kPressed;
    static const QColor kDisabled;

    explicit BarButton(QWidget* parent = nullptr);
    // The icon as drawn in a state: the picture's shape filled with that state's colour.
    static QIcon Tinted(const QIcon& icon, const QSize& size, const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The volume pop-up: a vertical slider 0-100 and a mute button.
class VolumeSllider : public QWidget {
    Q_OBJECT
public:
    explicit VolumeSllider(QWidget* parent = nullptr);
    ProgressSlider* slider() const { return slider_; }
    QToolButton* muteButton() const { return mute_; }

signals:
    void volumeUp();
    void volumeDown();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ProgressSlider* slider_;
    QToolButton* mute_;
};

// The projection menu of the bar.
class BottomMenu : public QMenu {
    Q_OBJECT
public:
    BottomMenu(bool chinese, QWidget* parent = nullptr);
};

class BottomBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 60;

    BottomBar(const QString& locale, QWidget* parent = nullptr);

    ProgressSlider* slider() const { return slider_; }
    QToolButton* playButton() const { return play_; }
    QLabel* currentTime() const { return current_; }
    QLabel* separator() const { return separator_; }
    QLabel* totalTime() const { return total_; }
    QToolButton* volumeButton() const { return volume_; }
    QToolButton* captureButton() const { return capture_; }
    QToolButton* projectionButton() const { return projection_; }
    QToolButton* exportButton() const { return export_; }
    QToolButton* fullScreenButton() const { return fullScreen_; }
    BottomMenu* menu() const { return menu_; }
    QList<QAction*> projectionActions() const;

    void SetPanoActionClicked();
    void SetCurvedActionClicked();
    void SetFisheyeActionClicked();
    void SetLittlePlanetActionClicked();
    void SetPanoramicActionClicked();

signals:
    void PersActionTriggered();
    void CurvedActionTriggered();
    void FisheyeActionTriggered();
    void LittlePlanetActionTriggered();
    void OriginalActionTriggered();
    void Capture();
    void quitFullscree();
    void SliderPercentSig(double percent, bool visible);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QToolButton* makeButton(const QString& name);

    ProgressSlider* slider_;
    QToolButton* play_;
    QLabel* current_;
    QLabel* separator_;
    QLabel* total_;
    QToolButton* volume_;
    QToolButton* capture_;
    QToolButton* projection_;
    QToolButton* export_;
    QToolButton* fullScreen_;
    BottomMenu* menu_;
    QAction* actions_[5];
};
