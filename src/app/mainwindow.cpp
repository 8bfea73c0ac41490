#include "mainwindow.h"

#include "log.h"
#include "player_view.h"
#include "startup.h"

#include <QEvent>
#include <QLabel>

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
    if (!view_ || !playerview::open(view_, path, viewFlag))
        Log::Error("Cannot open %s", path.toUtf8().constData());
}

bool MainWindow::LoadPlayList() { return true; }

void MainWindow::InstallFirstStart() {
    // No first-start program exists on this platform; the marker is kept for the settings
    // that read it.
    appstartup::FirstStart(appstartup::DataFolder() + "/Install_FirstStart.txt", QString(), {});
}
