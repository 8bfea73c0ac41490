#pragma once
// Keeps the screen saver and screen blanking away while a movie or stream plays, and only then:
// an inhibit request to the session's org.freedesktop.ScreenSaver service where one runs,
// otherwise a reset of the X server's screen saver timer every 30 seconds.
#include <QObject>
#include <QPointer>
#include <QTimer>

class MainWindow;
struct _XDisplay;

class ScreenSaverInhibitor : public QObject {
    Q_OBJECT
public:
    explicit ScreenSaverInhibitor(MainWindow* window);
    ~ScreenSaverInhibitor() override;

    // Whether the screen saver is held off now (a request sent, or the X timer running).
    bool isInhibiting() const { return wanted_; }

public slots:
    void update();

private:
    void inhibit();
    void release();
    void resetX11();

    QPointer<MainWindow> window_;
    bool wanted_ = false;
    bool viaBus_ = false;
    // The cookie of a granted request; 0 while none is held. A release asked before the answer
    // arrives is sent when it does.
    uint cookie_ = 0;
    bool requestPending_ = false;
    QTimer x11Timer_;
    _XDisplay* display_ = nullptr;
};
