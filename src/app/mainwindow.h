#pragma once
// The application's one top-level window. For now it hosts the panorama view and opens what
// the command line names; the controls, menus and play list come later.
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>

#include "feedback.h"

class QLabel;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(QWidget* parent, const QString& locale, const QString& settingsPath, const QSize& size);

    // Opens a file path or stream URL named on the command line; nothing for an empty path.
    void OpenFile(const QString& appPath, const QString& path, int viewFlag);
    // The play list arrives with its panel; until then there is nothing to load.
    bool LoadPlayList();
    // Keeps the first-start marker file in the data folder.
    void InstallFirstStart();

    QWidget* playerView() const { return view_; }
    const QString& locale() const { return locale_; }
    const QString& settingsPath() const { return settingsPath_; }
    // The notice that a medium could not be played; null while none is showing.
    Feedback* failureNotice() const { return notice_; }

public slots:
    // Tells the user that the current medium cannot be played (once while the notice shows).
    void NoticePlayFailed();

private slots:
    void onPlayerStatus(int status, QString message);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    QString locale_;
    QString settingsPath_;
    QWidget* view_ = nullptr;
    QLabel* startHint_ = nullptr;
    QPointer<Feedback> notice_;
    bool stream_ = false;
};
