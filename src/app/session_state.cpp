/*
 * Keeps the session between runs as JSON: the window's place and state, the volume and mute, the
 * last view mode of each media kind, where each movie was left, and the recently opened list.
 * sessionstore holds the file format and the rules for the lists. SessionKeeper loads the file
 * once in its constructor. It then follows the window through its state signals and through an
 * event filter on moves and resizes. It writes the file on closing, every 10 seconds, and when the
 * recent list is cleared. restoreWindowState and restoreVolume apply the loaded data; nothing in
 * this file calls them.
 */
#include "session_state.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <cerrno>
#include <cstring>

#include "base/atomic_file.h"
#include "bottom_bar.h"
#include "log.h"
#include "mainwindow.h"
#include "media_source.h"
#include "osd_message.h"
#include "startup.h"

namespace {

// A stored view mode is kept only when it is one of the window's five modes.
bool knownViewMode(int mode) {
    return mode == MainWindow::VIEWMODE_PERSPECTIVE || mode == MainWindow::VIEWMODE_FISHEYE ||
           mode == MainWindow::VIEWMODE_ORIGINAL || mode == MainWindow::VIEWMODE_LITTLEPLANET ||
           mode == MainWindow::VIEWMODE_CURVE;
}

// Example: 3725000 ms gives "1:02:05"; under an hour, 65000 ms gives "01:05".
QString clock(qint64 ms) {
    const qint64 s = ms / 1000;
    return s >= 3600 ? QString::asprintf("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60)
                     : QString::asprintf("%02lld:%02lld", s / 60, s % 60);
}

}  // namespace

namespace sessionstore {

QString DefaultPath() { return appstartup::DataFolder() + "/Session.json"; }

LoadResult Load(const QString& path, SessionData* data, QString* asideName) {
    *data = SessionData();
    QFile file(path);
    if (!file.exists()) return LoadResult::Missing;
    QJsonParseError error{};
    QJsonDocument doc;
    // A file that exists but cannot be opened leaves doc null and is treated like damaged JSON.
    if (file.open(QIODevice::ReadOnly)) doc = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (!doc.isObject()) {
        // Kept for whoever wants to look at it; the run goes on from the defaults.
        const QString base = path + ".damaged-" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
        QString aside = base;
        // The name is the path plus ".damaged-" and a timestamp. If that is taken, "-2", "-3" and
        // so on are added until one is free.
        for (int n = 2; QFileInfo::exists(aside); ++n) aside = base + QString("-%1").arg(n);
        const bool moved = QFile::rename(path, aside);
        Log::Warn("Session file %s cannot be read (%s); %s", path.toUtf8().constData(),
                  error.error != QJsonParseError::NoError ? error.errorString().toUtf8().constData() : "not an object",
                  moved ? ("kept as " + aside).toUtf8().constData() : "it could not be set aside");
        if (asideName) *asideName = moved ? aside : QString();
        return LoadResult::SetAside;
    }
    const QJsonObject root = doc.object();
    const QJsonObject w = root.value("window").toObject();
    const int width = w.value("width").toInt(), height = w.value("height").toInt();
    // A rectangle is taken only with a positive width and height. x and y may be anything, even
    // off every screen; restoreGeometry checks that.
    if (width > 0 && height > 0) data->windowRect = QRect(w.value("x").toInt(), w.value("y").toInt(), width, height);
    data->maximized = w.value("maximized").toBool();
    data->fullScreen = w.value("fullScreen").toBool();
    const int volume = root.value("volume").toInt(-1);
    // toInt(-1) makes a missing or non-numeric volume fall outside 0..100, so the default stays.
    if (volume >= 0 && volume <= 100) data->volume = volume;
    data->muted = root.value("muted").toBool();
    const QJsonObject modes = root.value("viewModes").toObject();
    for (const char* kind : {"picture", "movie", "stream"}) {
        const int mode = modes.value(kind).toInt();
        if (knownViewMode(mode)) data->viewModes.insert(kind, mode);
    }
    for (const QJsonValue& v : root.value("resume").toArray()) {
        const QString p = v.toObject().value("path").toString();
        const qint64 at = qint64(v.toObject().value("position").toDouble());
        // Entries without a path or with a position that is not positive are skipped, and a
        // repeated path keeps its first position. The array order becomes resumeOrder, oldest
        // first.
        if (p.isEmpty() || at <= 0 || data->resume.contains(p)) continue;
        data->resume.insert(p, at);
        data->resumeOrder.append(p);
    }
    for (const QJsonValue& v : root.value("recent").toArray()) {
        const QString p = v.toString();
        // Repeats and anything beyond kRecentMax are dropped; the file's order is kept.
        if (!p.isEmpty() && !data->recent.contains(p) && data->recent.size() < kRecentMax) data->recent.append(p);
    }
    return LoadResult::Loaded;
}

bool Save(const QString& path, const SessionData& data) {
    QJsonObject root;
    root["version"] = 1;
    // A null rectangle means none was ever known, so "window" is left out and the next load has no
    // geometry.
    if (!data.windowRect.isNull()) {
        root["window"] = QJsonObject{{"x", data.windowRect.x()}, {"y", data.windowRect.y()},
                                     {"width", data.windowRect.width()}, {"height", data.windowRect.height()},
                                     {"maximized", data.maximized}, {"fullScreen", data.fullScreen}};
    }
    // A negative volume means none is known, so it is not written.
    if (data.volume >= 0) root["volume"] = data.volume;
    root["muted"] = data.muted;
    QJsonObject modes;
    for (auto it = data.viewModes.cbegin(); it != data.viewModes.cend(); ++it) modes[it.key()] = it.value();
    root["viewModes"] = modes;
    QJsonArray resume;
    for (const QString& p : data.resumeOrder)
        resume.append(QJsonObject{{"path", p}, {"position", double(data.resume.value(p))}});
    root["resume"] = resume;
    root["recent"] = QJsonArray::fromStringList(data.recent);
    const QByteArray bytes = QJsonDocument(root).toJson();
    // Mode 0600 lets only the owner read or write the file.
    const int rc = atomicFile_writeAll(QFile::encodeName(path).constData(), bytes.constData(), size_t(bytes.size()), 0600);
    if (rc != ATOMIC_FILE_OK) {
        Log::Error("Cannot write the session file %s (%s)", path.toUtf8().constData(),
                   rc == ATOMIC_FILE_NOT_REGULAR ? "not a regular file" : strerror(errno));
        return false;
    }
    return true;
}

void AddRecent(SessionData* data, const QString& pathOrUrl) {
    if (pathOrUrl.isEmpty()) return;
    // Removing the entry and then prepending it moves a listed entry to the top instead of adding
    // it twice; the oldest fall off the end.
    data->recent.removeAll(pathOrUrl);
    data->recent.prepend(pathOrUrl);
    while (data->recent.size() > kRecentMax) data->recent.removeLast();
}

void SetResume(SessionData* data, const QString& path, qint64 positionMs, qint64 durationMs) {
    // The old record is always removed, so a kept one moves to the end of resumeOrder, the newest
    // place.
    data->resumeOrder.removeAll(path);
    data->resume.remove(path);
    // Positions close to either end are not kept. Example with a 600000 ms movie long enough to
    // count: 3000 ms is dropped, 595000 ms is dropped (past 590000), 300000 ms is kept.
    if (durationMs < kResumeMinDurationMs || positionMs < 5000 || positionMs > durationMs - 10000) return;
    data->resume.insert(path, positionMs);
    data->resumeOrder.append(path);
    while (data->resumeOrder.size() > kResumeMax) data->resume.remove(data->resumeOrder.takeFirst());
}

qint64 ResumeAt(const SessionData& data, const QString& path, qint64 durationMs) {
    const qint64 at = data.resume.value(path);
    // The same bounds as in SetResume are checked against the duration known now; a stored
    // position outside them gives 0.
    if (durationMs < kResumeMinDurationMs || at < 5000 || at > durationMs - 10000) return 0;
    return at;
}

}  // namespace sessionstore

SessionKeeper::SessionKeeper(MainWindow* window, OsdMessage* osd, const QString& path)
    : QObject(window), window_(window), osd_(osd), path_(path) {
    // The result is ignored: on any failure data_ holds the defaults and the run goes on.
    sessionstore::Load(path_, &data_);
    window->installEventFilter(this);
    connect(window, &MainWindow::stateChanged, this, &SessionKeeper::onWindowState);
    connect(window, &MainWindow::closing, this, &SessionKeeper::save);
    // The last view mode of a kind is the start mode of the next medium of that kind; the
    // window announces a medium before it starts the player.
    auto startMode = [this](const QString& kind) {
        // value() gives 0 for a kind with no stored mode, and the check below skips it.
        const int mode = data_.viewModes.value(kind);
        if (!window_ || !mode || mode == window_->viewMode()) return;
        switch (mode) {
        case MainWindow::VIEWMODE_PERSPECTIVE: window_->OnPersViewClicked(); break;
        case MainWindow::VIEWMODE_FISHEYE: window_->OnFisheyeViewClicked(); break;
        case MainWindow::VIEWMODE_ORIGINAL: window_->OnOriginalViewClicked(); break;
        case MainWindow::VIEWMODE_LITTLEPLANET: window_->OnLittlePlanetViewClicked(); break;
        case MainWindow::VIEWMODE_CURVE: window_->OnCurvedViewClicked(); break;
        default: break;
        }
        // lastViewMode_ is kept in step so that onWindowState does not take this switch for a new
        // choice.
        lastViewMode_ = window_->viewMode();
    };
    connect(window, &MainWindow::listAddition, this,
            [startMode](const QString&, bool isPicture, qint64, bool makeCurrent) {
                // Streams are handled through streamOpened; an addition that is not made current
                // leaves the mode alone.
                if (makeCurrent) startMode(isPicture ? "picture" : "movie");
            });
    connect(window, &MainWindow::streamOpened, this, [startMode] { startMode("stream"); });

    recentMenu_ = new QMenu(QApplication::translate("SessionKeeper", "Recent"), window);
    recentMenu_->setObjectName("RecentMenu");
    // When the window has no menu named FileMenu, the Recent menu is built but not placed in any
    // bar.
    if (QMenu* file = window->menuBar()->findChild<QMenu*>("FileMenu"))
        file->insertMenu(window->action("ExportAction"), recentMenu_);
    rebuildRecentMenu();

    // Home starts a resumed movie over.
    auto* home = new QShortcut(QKeySequence(Qt::Key_Home), window);
    connect(home, &QShortcut::activated, this, &SessionKeeper::startOver);

    // Where a movie was left survives a crash too.
    saveTimer_.setInterval(10000);
    connect(&saveTimer_, &QTimer::timeout, this, &SessionKeeper::save);
    saveTimer_.start();
}

void SessionKeeper::restoreGeometry() {
    if (!window_ || data_.windowRect.isNull()) return;
    // Only onto a screen that is still there.
    bool onScreen = false;
    for (QScreen* s : QGuiApplication::screens())
        onScreen = onScreen || s->availableGeometry().intersects(data_.windowRect);
    // The size is restored even when the place is not, but never below the window's minimum size.
    window_->resize(data_.windowRect.size().expandedTo(window_->minimumSize()));
    if (!onScreen) return;
    window_->move(data_.windowRect.topLeft());
    // Keeping the place and starting the clock opens the short span in which eventFilter moves the
    // window back.
    restoredPlace_ = data_.windowRect.topLeft();
    restoredSince_.start();
    placeCorrections_ = 0;
}

void SessionKeeper::restoreWindowState() {
    if (!window_) return;
    restoreGeometry();
    // Full screen wins over maximized when both were saved.
    if (data_.fullScreen) window_->setFullscreen();
    else if (data_.maximized) window_->setMaximize();
}

void SessionKeeper::restoreVolume() {
    if (!window_) return;
    // A negative volume means none was saved, and then mute is not restored either.
    if (data_.volume >= 0) {
        window_->volumePopup()->slider()->setValue(data_.volume);
        lastVolume_ = data_.volume;
        // The volume button is clicked only when the saved state is muted and the window is not
        // muted yet.
        if (data_.muted && !window_->isMuted()) window_->onVolumeBtnClicked();
    }
}

QString SessionKeeper::kindName() const {
    // An unknown kind, or no medium, gives an empty name, and callers then record nothing.
    switch (window_->mediaKind()) {
    case MainWindow::MediaKind::Picture: return "picture";
    case MainWindow::MediaKind::Movie: return "movie";
    case MainWindow::MediaKind::Stream: return "stream";
    default: return QString();
    }
}

bool SessionKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        // Only a visible window in the normal state, not maximized, minimized or full screen,
        // gives a rectangle worth keeping.
        const bool normal =
            window_->windowState() == Qt::WindowNoState && !window_->isFullScreenMode() && window_->isVisible();
        // On a busy machine the window manager may place the new window after the restored
        // place was asked for; for the first seconds a few such moves are put right again.
        constexpr qint64 kPlacingMs = 5000;
        constexpr int kMaxCorrections = 3;
        if (normal && event->type() == QEvent::Move && restoredSince_.isValid()) {
            // After 5 seconds or 3 corrections the guard ends for good, so later moves by the user
            // are kept.
            if (restoredSince_.elapsed() > kPlacingMs || placeCorrections_ >= kMaxCorrections) {
                restoredSince_.invalidate();
            } else if (window_->pos() != restoredPlace_) {
                ++placeCorrections_;
                window_->move(restoredPlace_);
                // A move that is being undone is not recorded as the window's place.
                return QObject::eventFilter(watched, event);
            }
        }
        if (normal) data_.windowRect = QRect(window_->pos(), window_->size());
    }
    return QObject::eventFilter(watched, event);
}

void SessionKeeper::onWindowState() {
    if (!window_) return;
    // lastVolume_ changes only while the sound is not muted.
    if (!window_->isMuted()) lastVolume_ = int(window_->volume());
    const QString path = window_->currentPath();
    // A new path starts a new resume cycle and goes to the top of the recent list. An empty path
    // means nothing is open and is not listed.
    if (path != openPath_) {
        openPath_ = path;
        resumeDone_ = false;
        lastViewMode_ = window_->viewMode();
        if (!path.isEmpty()) {
            sessionstore::AddRecent(&data_, path);
            rebuildRecentMenu();
        }
    }
    const QString kind = kindName();
    // A change of view mode while a medium of a known kind is shown becomes the start mode for
    // that kind.
    if (!kind.isEmpty() && window_->viewMode() != lastViewMode_) {
        lastViewMode_ = window_->viewMode();
        data_.viewModes.insert(kind, lastViewMode_);
    }
    if (window_->mediaKind() != MainWindow::MediaKind::Movie) return;
    const qint64 duration = window_->durationMs();
    // Resume needs a known duration and a video plugin; pictures and streams already left above.
    if (duration <= 0 || !window_->currentVideoPlugin()) return;
    if (!resumeDone_) {
        // The seek waits for the first state in which the movie plays, and it happens once for
        // each opened path.
        if (window_->playState() != "playing") return;
        resumeDone_ = true;
        const qint64 at = sessionstore::ResumeAt(data_, path, duration);
        if (at > 0) {
            window_->seekToPosition(long(at));
            if (osd_)
                osd_->showMessage(QApplication::translate("SessionKeeper", "Resumed at %1 — Home to start over")
                                      .arg(clock(at)), 4000, true);
        }
        return;
    }
    // After that, every state change records the position, and the 10-second save writes it to the
    // file.
    sessionstore::SetResume(&data_, path, window_->positionMs(), duration);
}

void SessionKeeper::startOver() {
    if (!window_ || window_->mediaKind() != MainWindow::MediaKind::Movie) return;
    window_->seekToPosition(0);
    // Position 0 is below the 5000 ms floor, so this removes the movie's resume record.
    sessionstore::SetResume(&data_, window_->currentPath(), 0, window_->durationMs());
}

bool SessionKeeper::save() {
    if (!window_) return false;
    data_.fullScreen = window_->isFullScreenMode();
    // Maximized is recorded only when not full screen, the same order restoreWindowState applies.
    data_.maximized = !data_.fullScreen && window_->isMaximized();
    // In any other state, the rectangle from the last normal move or resize stays, so the window
    // comes back at its normal size.
    if (window_->isVisible() && window_->windowState() == Qt::WindowNoState && !data_.fullScreen)
        data_.windowRect = QRect(window_->pos(), window_->size());
    data_.muted = window_->isMuted();
    // lastVolume_ below 0 means no volume was ever seen, and the loaded value stays.
    if (lastVolume_ >= 0) data_.volume = lastVolume_;
    return sessionstore::Save(path_, data_);
}

void SessionKeeper::rebuildRecentMenu() {
    recentMenu_->clear();
    for (const QString& entry : data_.recent) {
        // Addresses without their passwords, long names shortened in the middle.
        const QString shown = recentMenu_->fontMetrics().elidedText(mediasource::maskPassword(entry),
                                                                    Qt::ElideMiddle, 480);
        QAction* a = recentMenu_->addAction(shown);
        a->setToolTip(mediasource::maskPassword(entry));
        connect(a, &QAction::triggered, this, [this, entry] {
            // The entry is captured by value, so the action still opens it after data_.recent
            // changes.
            if (window_) window_->OpenFile(QApplication::applicationFilePath(), entry, 0);
        });
    }
    if (!data_.recent.isEmpty()) recentMenu_->addSeparator();
    QAction* clear = recentMenu_->addAction(QApplication::translate("SessionKeeper", "Clear"));
    clear->setObjectName("ClearRecentAction");
    clear->setEnabled(!data_.recent.isEmpty());
    // Clearing writes the file at once instead of waiting for the timer.
    connect(clear, &QAction::triggered, this, [this] {
        data_.recent.clear();
        rebuildRecentMenu();
        save();
    });
}
