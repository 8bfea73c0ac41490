#pragma once
// Turns SIGINT and SIGTERM into a normal close of the main window, so that everything the
// window saves on closing is saved. The handler only writes to a pipe; the rest runs in the
// event loop.
#include <QObject>
#include <QPointer>
#include <QWidget>

class QSocketNotifier;

class SignalCloser : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; at most one closer exists at a time.
    explicit SignalCloser(QWidget* window, QObject* parent = nullptr);
    ~SignalCloser() override;

    bool isActive() const { return notifier_ != nullptr; }

signals:
    void signalReceived(int signal);

private:
    void onReadable();

    QPointer<QWidget> window_;
    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};
