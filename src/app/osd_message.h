#pragma once
// A brief message over the picture (seek, volume, rate, resume), gone after a moment.
#include <QLabel>
#include <QTimer>

class OsdMessage : public QLabel {
    Q_OBJECT
public:
    explicit OsdMessage(QWidget* window);
    // Shows text near the top of the window for ms milliseconds (the log keeps it too). While
    // an important message shows, others are only logged.
    void showMessage(const QString& text, int ms = 2000, bool important = false);

private:
    QTimer hideTimer_;
    bool important_ = false;
};
