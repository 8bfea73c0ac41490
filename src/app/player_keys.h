#pragma once
// The keys a video player user tries first, beside the window's own (Space, arrows, Escape):
// m mute, f and F11 full screen, [ and ] playback speed, End, Ctrl+W close, l loop; the wheel
// over the bottom bar changes the volume; a brief message for seek, volume and speed changes.
// Also File > Open folder, Tool > Loop and Help > Keyboard shortcuts.
#include <QObject>
#include <QPointer>
#include <QString>

class MainWindow;
class OsdMessage;
class QAction;

class PlayerKeys : public QObject {
    Q_OBJECT
public:
    PlayerKeys(MainWindow* window, OsdMessage* osd);

    // The speeds [ and ] step through.
    static const float kRates[];
    static const int kRateCount;
    float rate() const { return kRates[rateIndex_]; }
    // Every key and what it does, as Help > Keyboard shortcuts lists them.
    static QList<QPair<QString, QString>> shortcutList();

public slots:
    void stepRate(int direction);
    // The step nearest to `rate` (from the bus); only while a movie is open.
    void setRate(double rate);
    void toggleLoop();
    void openFolder(const QString& folder = QString());
    void showShortcuts();

signals:
    void rateChanged(double rate);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onWindowState();

private:
    QPointer<MainWindow> window_;
    QPointer<OsdMessage> osd_;
    QAction* loopAct_ = nullptr;
    void applyRate(int index);

    int rateIndex_ = 2;
    QString path_;
    int lastVolume_ = -1;
    bool lastMuted_ = false;
    long lastPosition_ = 0;
    qint64 lastTick_ = 0;
};
