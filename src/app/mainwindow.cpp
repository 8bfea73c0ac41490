#include "mainwindow.h"

#include "feedback.h"
#include "log.h"
#include "player_view.h"
#include "startup.h"

#include <QEvent>
#include <QLabel>
#include <QRegularExpression>

namespace {
constexpr int kPlayerStatusError = 6;  // the player's "cannot play" status
}

MainWindow::MainWindow(QWidget* parent, const QString& locale, const QString& settingsPath,
                       const QSize& size)
    : QMainWindow(parent), locale_(locale), settingsPath_(settingsPath) {
    setObjectName("MainWindow");
    setWindowTitle(QString());
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(size);
    resize(size);

    view_ = playerview::create(this);
    if (view_) {
        setCentralWidget(view_);
        // 6: the player could not play the medium (reported after loading started).
        connect(view_, SIGNAL(playerStatus(int, QString)), this, SLOT(onPlayerStatus(int, QString)));
    } else {
        Log::Warn("No panorama view available");
        startHint_ = new QLabel(this);
        startHint_->setObjectName("StartHint");
        startHint_->setAlignment(Qt::AlignCenter);
        startHint_->setStyleSheet("QLabel { background: #202226; color: #c8ccd2; font-size: 18px; }");
        setCentralWidget(startHint_);
    }
    retranslate();

    InstallFirstStart();
}

void MainWindow::retranslate() {
    if (startHint_) startHint_->setText(tr("Open a panorama photo or video to start"));
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QMainWindow::changeEvent(event);
}

void MainWindow::OpenFile(const QString&, const QString& path, int viewFlag) {
    if (path.isEmpty()) return;
    setWindowTitle(path);
    stream_ = path.contains(QRegularExpression("^(rtmp|rtsp|http|https)://", QRegularExpression::CaseInsensitiveOption));
    if (!view_ || !playerview::open(view_, path, viewFlag)) {
        Log::Error("Cannot open %s", path.toUtf8().constData());
        NoticePlayFailed();
    }
}

void MainWindow::onPlayerStatus(int status, QString) {
    if (status != kPlayerStatusError) return;
    Log::Error("Cannot play %s", windowTitle().toUtf8().constData());
    NoticePlayFailed();
}

void MainWindow::NoticePlayFailed() {
    if (notice_) return;
    // Not modal: a signal that closes the program must still reach the main event loop.
    notice_ = new Feedback(this);
    notice_->setAttribute(Qt::WA_DeleteOnClose);
    notice_->setObjectName("PlayFailedNotice");
    notice_->setFixedSize(400, 200);
    notice_->SetRightBtnShown(false);
    notice_->UseDialogType();
    notice_->SetTitleText("HalvionPlayer");
    notice_->SetText(stream_ ? tr("Play failed! Cannot read media data from RTMP/FLV/HLS url.")
                             : tr("Play failed! Please check the format of the video or image."));
    notice_->show();
}

bool MainWindow::LoadPlayList() { return true; }

void MainWindow::InstallFirstStart() {
    // No first-start program exists on this platform; the marker is kept for the settings
    // that read it.
    appstartup::FirstStart(appstartup::DataFolder() + "/Install_FirstStart.txt", QString(), {});
}
