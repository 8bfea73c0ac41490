/*
 * Adds player keys, menu entries and short on-screen messages on top of a MainWindow, and hands
 * each action to a window method. The constructor creates shortcuts on the window, filters wheel
 * events on the bottom bar, inserts actions into menus it finds by object name, and follows the
 * window's stateChanged signal. Playback speed is an index into kRates; it reaches the current
 * video plug-in only through applyRate, which also announces it with rateChanged. onWindowState
 * compares the window's path, volume, mute state and position with the values it saw last time,
 * and uses the differences to choose which message to show.
 */
#include "player_keys.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "bottom_bar.h"
#include "log.h"
#include "mainwindow.h"
#include "media_source.h"
#include "osd_message.h"
#include "panoplayer/plugin.h"

// Index 2 is 1×, which is where rateIndex_ starts and where onWindowState resets it; stepping by
// ±1 means slower or faster only while the table stays ascending.
const float PlayerKeys::kRates[] = {0.5f, 0.75f, 1.f, 1.25f, 1.5f, 1.75f, 2.f};
// The count comes from the array's size, so adding a speed needs no second edit here.
const int PlayerKeys::kRateCount = int(sizeof kRates / sizeof kRates[0]);

namespace {

// Translates in the "PlayerKeys" context, the same context the class's own tr uses, so both share
// one set of translations.
QString tr(const char* text) { return QApplication::translate("PlayerKeys", text); }

// Negative times clamp to zero, and hours appear only from 3600 s up: 3,725,000 ms gives s = 3725
// and "1:02:05", while 65,000 ms gives "01:05".
QString clock(long ms) {
    const long s = std::max(0L, ms) / 1000;
    return s >= 3600 ? QString::asprintf("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60)
                     : QString::asprintf("%02ld:%02ld", s / 60, s % 60);
}

}  // namespace

// Each pair is (key, description); only key names that are words go through tr. The list also
// covers keys the window handles itself, and showShortcuts builds its table from it.
QList<QPair<QString, QString>> PlayerKeys::shortcutList() {
    return {
        {"Space", tr("Play or pause")},
        {tr("Left / Right"), tr("Back or forward 5 seconds")},
        {"Home / End", tr("Start over / go to the end")},
        {tr("Up / Down"), tr("Volume up or down")},
        {tr("Wheel over the bar"), tr("Volume up or down")},
        {"M", tr("Mute or unmute")},
        {"[ / ]", tr("Slower or faster playback")},
        {"L", tr("Loop on or off")},
        {"F, F11", tr("Full screen on or off")},
        {tr("Double click"), tr("Full screen on or off")},
        {"Escape", tr("Leave full screen")},
        {"Ctrl+O", tr("Open file")},
        {"Ctrl+W", tr("Close the medium")},
        {"Ctrl+E", tr("Export")},
        {"Ctrl+C", tr("Capture")},
        {"Ctrl+F", tr("File information")},
        {"Ctrl+Q", tr("Quit")},
    };
}

// The window is the parent, so this object is deleted with it; window_ and osd_ are QPointers, so
// the null checks below notice if either is destroyed first.
PlayerKeys::PlayerKeys(MainWindow* window, OsdMessage* osd) : QObject(window), window_(window), osd_(osd) {
    // Each shortcut is a child of the window, and `this` is the connection context, so the slot
    // stops being called once this object is gone.
    auto key = [this, window](const QKeySequence& keys, auto slot) {
        auto* s = new QShortcut(keys, window);
        connect(s, &QShortcut::activated, this, slot);
    };
    key(QKeySequence(Qt::Key_M), [this] { window_->onVolumeBtnClicked(); });
    key(QKeySequence(Qt::Key_F), [this] { window_->setFullscreen(); });
    key(QKeySequence(Qt::Key_F11), [this] { window_->setFullscreen(); });
    key(QKeySequence(Qt::Key_BracketLeft), [this] { stepRate(-1); });
    key(QKeySequence(Qt::Key_BracketRight), [this] { stepRate(+1); });
    // End only applies to movies; for pictures or no medium it does nothing.
    key(QKeySequence(Qt::Key_End), [this] {
        if (window_->mediaKind() == MainWindow::MediaKind::Movie) window_->seekToPosition(window_->durationMs());
    });
    key(QKeySequence(Qt::Key_L), [this] { toggleLoop(); });
    key(QKeySequence("Ctrl+W"), [this] {
        if (window_->mediaKind() != MainWindow::MediaKind::None) window_->OnDeleteCurrentPlay();
    });
    // Wheel events over the bottom bar reach eventFilter before the bar gets them.
    window->bottomBar()->installEventFilter(this);

    QMenuBar* bar = window->menuBar();
    // Each menu is looked up by object name. If a menu is missing, its action is not added;
    // without "ToolMenu", loopAct_ stays null and L does nothing.
    if (QMenu* file = bar->findChild<QMenu*>("FileMenu")) {
        auto* folder = new QAction(tr("Open folder"), window);
        folder->setObjectName("OpenFolderAction");
        connect(folder, &QAction::triggered, this, [this] { openFolder(); });
        file->insertAction(window->action("ExportAction"), folder);
    }
    if (QMenu* tool = bar->findChild<QMenu*>("ToolMenu")) {
        // The check state starts from the window's loop flag, and the handler copies the new check
        // state back, so the menu and the L key cannot drift apart.
        loopAct_ = tool->addAction(tr("Loop"));
        loopAct_->setObjectName("LoopAction");
        loopAct_->setCheckable(true);
        loopAct_->setChecked(window->loop());
        connect(loopAct_, &QAction::triggered, this, [this](bool on) {
            window_->setLoop(on);
            if (osd_) osd_->showMessage(on ? tr("Loop on") : tr("Loop off"));
        });
    }
    if (QMenu* help = bar->findChild<QMenu*>("HelpMenu")) {
        auto* keys = new QAction(tr("Keyboard shortcuts"), window);
        keys->setObjectName("ShortcutsAction");
        connect(keys, &QAction::triggered, this, &PlayerKeys::showShortcuts);
        help->insertAction(window->action("AboutAction"), keys);
    }
    // Seeding the last volume and mute values keeps the first state change from showing a volume
    // message for the starting values.
    connect(window, &MainWindow::stateChanged, this, &PlayerKeys::onWindowState);
    lastVolume_ = int(window->volume());
    lastMuted_ = window->isMuted();
}

// Clamping at the ends re-applies the same speed: at 2× (index 6), ] gives clamp(7) = 6, and the
// message shows again.
void PlayerKeys::stepRate(int direction) {
    if (!window_ || window_->mediaKind() != MainWindow::MediaKind::Movie) return;
    std::shared_ptr<VexaPanoPlayer::Plugin> plugin = window_->currentVideoPlugin();
    if (!plugin) return;
    applyRate(std::clamp(rateIndex_ + direction, 0, kRateCount - 1));
}

// !(wanted > 0) rejects zero, negative and NaN values. Nearest means smallest absolute difference,
// and ties keep the lower index because the comparison is strict: 1.1 is 0.1 from 1× and 0.15 from
// 1.25×, so index 2 is chosen.
void PlayerKeys::setRate(double wanted) {
    if (!window_ || window_->mediaKind() != MainWindow::MediaKind::Movie || !(wanted > 0)) return;
    int nearest = 0;
    for (int i = 1; i < kRateCount; ++i)
        if (std::fabs(kRates[i] - wanted) < std::fabs(kRates[nearest] - wanted)) nearest = i;
    applyRate(nearest);
}

// The index is stored only when there is a plug-in to set, so rateIndex_ and the plug-in's speed
// change together; the message and the signal follow.
void PlayerKeys::applyRate(int index) {
    std::shared_ptr<VexaPanoPlayer::Plugin> plugin = window_ ? window_->currentVideoPlugin() : nullptr;
    if (!plugin) return;
    rateIndex_ = index;
    plugin->setPlaybackRate(rate());
    if (osd_) osd_->showMessage(tr("Speed %1×").arg(double(rate())));
    emit rateChanged(rate());
}

// trigger() flips the check state and fires triggered, so L takes exactly the same path as a menu
// click.
void PlayerKeys::toggleLoop() {
    if (loopAct_) loopAct_->trigger();
}

// An empty argument opens a chooser that starts in the current directory; cancelling returns an
// empty string and nothing happens.
void PlayerKeys::openFolder(const QString& chosen) {
    const QString folder =
        chosen.isEmpty() ? QFileDialog::getExistingDirectory(window_, tr("Open folder"), QDir::currentPath()) : chosen;
    if (folder.isEmpty() || !window_) return;
    QStringList media;
    // Only readable regular files directly in the folder are listed, with no subfolders, sorted by
    // name without regard to case; checkFileType decides which of them count as media.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& f : entries) {
        bool picture = false;
        if (mediasource::checkFileType(f.absoluteFilePath(), picture)) media.append(f.absoluteFilePath());
    }
    Log::Info("Open folder %s: %lld media", folder.toUtf8().constData(), static_cast<long long>(media.size()));
    if (media.isEmpty()) {
        if (osd_) osd_->showMessage(tr("No movies or pictures in this folder"));
        return;
    }
    window_->OnAddFilesToPlayList(media);
    // The list panel opens if it is closed, so the newly added entries are visible.
    if (!window_->isPanelOpen()) window_->OnPlayListBtnClicked();
}

// The dialog lives on the stack and exec() blocks; the layout, label and button are its children
// and are freed when it goes out of scope.
void PlayerKeys::showShortcuts() {
    QDialog dialog(window_);
    dialog.setObjectName("ShortcutsDialog");
    dialog.setWindowTitle(tr("Keyboard shortcuts"));
    QString rows;
    // Both cells are HTML-escaped because the label renders the table as rich text; a "<" in a key
    // name or translation would otherwise break the markup.
    for (const auto& entry : shortcutList())
        rows += QString("<tr><td style='padding-right:24px'><b>%1</b></td><td>%2</td></tr>")
                    .arg(entry.first.toHtmlEscaped(), entry.second.toHtmlEscaped());
    auto* layout = new QVBoxLayout(&dialog);
    auto* table = new QLabel("<table>" + rows + "</table>", &dialog);
    table->setObjectName("ShortcutsTable");
    layout->addWidget(table);
    auto* ok = new QPushButton(tr("OK"), &dialog);
    ok->setObjectName("ShortcutsOkButton");
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
    dialog.exec();
}

// Only the sign of the vertical delta counts, so each wheel event is one volume step whatever its
// size. The event is consumed even when dy is 0, so the bar never receives wheel events.
bool PlayerKeys::eventFilter(QObject* watched, QEvent* event) {
    if (window_ && watched == window_->bottomBar() && event->type() == QEvent::Wheel) {
        const int dy = static_cast<QWheelEvent*>(event)->angleDelta().y();
        if (dy > 0) window_->AddVolumeSlot();
        if (dy < 0) window_->SubVolumeSlot();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void PlayerKeys::onWindowState() {
    if (!window_) return;
    if (window_->currentPath() != path_) {
        // A new medium plays at normal speed.
        path_ = window_->currentPath();
        // Index 2 is 1×, and rateChanged fires only if the speed actually differed. The position
        // baseline is reset so that the new medium's start is not taken as a seek.
        const bool changed = rateIndex_ != 2;
        rateIndex_ = 2;
        if (changed) emit rateChanged(rate());
        lastPosition_ = window_->positionMs();
        lastTick_ = QDateTime::currentMSecsSinceEpoch();
    }
    const int volume = int(window_->volume());
    const bool muted = window_->isMuted();
    // A message appears only when volume or mute differs from the last values seen, and the muted
    // state takes precedence over the volume.
    if (osd_ && (volume != lastVolume_ || muted != lastMuted_))
        osd_->showMessage(muted ? tr("Muted") : tr("Volume %1%").arg(volume));
    lastVolume_ = volume;
    lastMuted_ = muted;

    // A jump of the position is a seek (keys, slider, the bus); the steady advance is not.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const long position = window_->positionMs();
    const bool playing = window_->playState() == "playing";
    // While playing, the expected position is the last position plus elapsed time times the speed.
    // Last 10,000 ms, 500 ms later at 2× gives 11,000; a report of 15,000 is 4,000 away, which is
    // more than 2,000, so "00:15 / …" is shown. When paused, the expected position is the last
    // one.
    const long expected = lastPosition_ + (playing ? long((now - lastTick_) * rate()) : 0);
    if (osd_ && window_->mediaKind() == MainWindow::MediaKind::Movie && std::labs(position - expected) > 2000)
        osd_->showMessage(clock(position) + " / " + clock(window_->durationMs()));
    // The baseline moves on every call, so each check compares against the previous report only.
    lastPosition_ = position;
    lastTick_ = now;
}
