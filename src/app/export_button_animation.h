#pragma once
// The export button while an export runs: every 100 ms the next of 14 frames, and the tooltip
// "<file> is exporting"; stopping restores the button's look and its tooltip "Export".
#include <QObject>
#include <QPointer>
#include <QString>

class QAbstractButton;
class QTimer;

class ExportButtonAnimation : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 100;
    static constexpr int kFrames = 14;

    explicit ExportButtonAnimation(QAbstractButton* button, QObject* parent = nullptr);

    void Start(const QString& fileName);
    void Stop();
    bool IsRunning() const;
    int Frame() const { return frame_; }

public slots:
    void OnExportTimerOut();

private:
    QPointer<QAbstractButton> button_;
    QTimer* timer_;
    QString fileName_;
    QString normalStyle_;
    QString normalText_;
    int frame_ = 0;
};
