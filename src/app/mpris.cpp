/*
 * Exposes the main window on the session D-Bus as an MPRIS player, so media keys and playerctl can
 * control it. MprisService owns both adaptors, registers the object and a bus name, and turns bus
 * calls into the window's own actions: playBtnClicked, seekToPosition, the volume slider and the
 * play list's double-click. On each stateChanged, onWindowState() compares a fresh snapshot of the
 * Player properties with the previous one and announces only those that differ. Stop lives only in
 * stopped_, because the window knows just paused; it clears when the track changes or the user
 * starts playback.
 */
#include "mpris.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>
#include <cmath>
#include <unistd.h>

#include "bottom_bar.h"
#include "log.h"
#include "mainwindow.h"
#include "media_source.h"
#include "player_keys.h"
#include "playlist.h"

namespace {

const char* const kObjectPath = "/org/mpris/MediaPlayer2";
const char* const kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// Null, no medium and pictures all give false.
bool isMovieOrStream(const MainWindow* w) {
    return w && (w->mediaKind() == MainWindow::MediaKind::Movie || w->mediaKind() == MainWindow::MediaKind::Stream);
}

}  // namespace

MprisRootAdaptor::MprisRootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}

QStringList MprisRootAdaptor::supportedUriSchemes() const {
    return {"file", "rtmp", "rtsp", "http", "https"};
}

QStringList MprisRootAdaptor::supportedMimeTypes() const {
    return {"video/mp4", "video/quicktime", "video/x-flv", "image/jpeg"};
}

void MprisRootAdaptor::Raise() { service_->raise(); }
void MprisRootAdaptor::Quit() { service_->quit(); }

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {
    // Seeked is forwarded only through the explicit connect below, not by automatic relaying.
    setAutoRelaySignals(false);
    connect(service, &MprisService::seeked, this, &MprisPlayerAdaptor::Seeked);
}

MprisService::MprisService(MainWindow* window) : QObject(window), window_(window) {
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Log::Info("MPRIS: no session bus, media keys and playerctl do not reach the player");
        return;
    }
    // Only the adaptors' interfaces are exported, not the service object's own members.
    if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) {
        Log::Warn("MPRIS: cannot register %s on the session bus", kObjectPath);
        return;
    }
    // A second running player takes an instance name, as the MPRIS naming rules allow.
    QString name = "org.mpris.MediaPlayer2.halvionplayer";
    if (!bus.registerService(name)) {
        // For example, "org.mpris.MediaPlayer2.halvionplayer.instance4242".
        name += QString(".instance%1").arg(getpid());
        if (!bus.registerService(name)) {
            Log::Warn("MPRIS: the bus name %s is taken", name.toUtf8().constData());
            // serviceName_ stays empty on every failure path, which turns the destructor, setKeys
            // and onWindowState into no-ops.
            bus.unregisterObject(kObjectPath);
            return;
        }
    }
    serviceName_ = name;
    Log::Info("MPRIS: on the session bus as %s", name.toUtf8().constData());
    connect(window, &MainWindow::stateChanged, this, &MprisService::onWindowState);
    sinceLast_.start();
    // lastPlayer_ starts empty and value() of a missing key is an invalid QVariant, so this first
    // call announces every property.
    onWindowState();
}

MprisService::~MprisService() {
    if (serviceName_.isEmpty()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(kObjectPath);
    bus.unregisterService(serviceName_);
}

QString MprisService::playbackStatus() const {
    if (!isMovieOrStream(window_)) return "Stopped";
    const QString s = window_->playState();
    // "opening" counts as Playing; "still", "stopped", "finished" and "none" fall through to
    // Stopped.
    if (s == "playing" || s == "opening") return stopped_ ? "Stopped" : "Playing";
    if (s == "paused") return stopped_ ? "Stopped" : "Paused";
    return "Stopped";
}

QDBusObjectPath MprisService::trackId() const {
    if (trackPath_.isEmpty()) return QDBusObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack");
    // track_ grows with each path change, giving for example "/org/halvionplayer/track/3".
    return QDBusObjectPath(QString("/org/halvionplayer/track/%1").arg(track_));
}

QVariantMap MprisService::metadata() const {
    QVariantMap m;
    m["mpris:trackid"] = QVariant::fromValue(trackId());
    if (!window_ || window_->currentPath().isEmpty()) return m;
    const QString path = window_->currentPath();
    const bool stream = window_->mediaKind() == MainWindow::MediaKind::Stream;
    // An address may carry a password; the bus is readable by every program of the session.
    m["xesam:url"] = stream ? mediasource::maskPassword(path) : QUrl::fromLocalFile(path).toString();
    m["xesam:title"] = stream ? mediasource::maskPassword(path) : QFileInfo(path).fileName();
    // MPRIS uses microseconds: 90 000 ms gives 90 000 000. The length is omitted while the
    // duration is unknown.
    if (window_->durationMs() > 0) m["mpris:length"] = qlonglong(window_->durationMs()) * 1000;
    return m;
}

double MprisService::volume() const {
    if (!window_) return 0;
    // A window volume of 50 is reported as 0.5; muted is reported as 0.
    return window_->isMuted() ? 0.0 : window_->volume() / 100.0;
}

void MprisService::setVolume(double volume) {
    if (!window_ || !std::isfinite(volume)) return;
    // For example, 0.337 gives 34 and 1.4 gives 100; NaN and infinity were already ignored above.
    // The value goes through the popup's slider rather than the window.
    const int value = int(std::lround(std::clamp(volume, 0.0, 1.0) * 100));
    window_->volumePopup()->slider()->setValue(value);
}

qlonglong MprisService::positionUs() const { return window_ ? qlonglong(window_->positionMs()) * 1000 : 0; }

bool MprisService::canPlay() const { return isMovieOrStream(window_) && window_->currentVideoPlugin(); }

bool MprisService::canSeek() const {
    return window_ && window_->mediaKind() == MainWindow::MediaKind::Movie && window_->durationMs() > 0 &&
           window_->currentVideoPlugin();
}

void MprisService::playPause() {
    if (!canPlay()) return;
    // A stopped player counts as needing play.
    if (stopped_ || window_->IsPause()) play(); else pause();
}

void MprisService::play() {
    if (!canPlay()) return;
    if (stopped_) {
        stopped_ = false;
        // Play after Stop restarts from the beginning.
        window_->seekToPosition(0);
    }
    // playBtnClicked toggles, so it is called only when the current state is the wrong one.
    if (window_->IsPause()) window_->playBtnClicked();
    onWindowState();
}

void MprisService::pause() {
    if (!canPlay()) return;
    if (!window_->IsPause()) window_->playBtnClicked();
    onWindowState();
}

void MprisService::stop() {
    if (!canPlay()) return;
    // Paused where it is; Play goes back to the start. (A seek right after the pause would race
    // with it in the engine.)
    if (!window_->IsPause()) window_->playBtnClicked();
    stopped_ = true;
    onWindowState();
}

void MprisService::seek(qlonglong offsetUs) {
    if (!canSeek()) return;
    // The offset is in microseconds. At 3 000 ms, an offset of -5 000 000 gives -2 000 and is
    // clamped to 0.
    const long target = std::max(0L, window_->positionMs() + long(offsetUs / 1000));
    // Past the end would mean the next track, and there is none.
    if (target > window_->durationMs()) return;
    window_->seekToPosition(target);
    // Recording the target keeps onWindowState's jump test from announcing this seek a second
    // time.
    lastPositionMs_ = target;
    sinceLast_.restart();
    emit seeked(qlonglong(target) * 1000);
}

void MprisService::setPosition(const QDBusObjectPath& track, qlonglong positionUs) {
    // A call naming a track other than the current one is ignored.
    if (!canSeek() || track != trackId()) return;
    if (positionUs < 0 || positionUs / 1000 > window_->durationMs()) return;
    window_->seekToPosition(long(positionUs / 1000));
    lastPositionMs_ = long(positionUs / 1000);
    sinceLast_.restart();
    emit seeked(positionUs);
}

void MprisService::raise() {
    if (!window_) return;
    if (window_->isMinimized()) window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

void MprisService::quit() {
    if (window_) window_->close();
}

void MprisService::openUri(const QString& uri) {
    if (!window_ || uri.isEmpty()) return;
    const QUrl url(uri);
    // A file URI becomes a local path; any other URI is passed on as is, with viewFlag 0.
    const QString target = url.isLocalFile() ? url.toLocalFile() : uri;
    window_->OpenFile(QApplication::applicationFilePath(), target, 0);
}

void MprisService::setKeys(PlayerKeys* keys) {
    keys_ = keys;
    if (!keys || serviceName_.isEmpty()) return;
    // Rate changes from the keys are announced at once and also stored in the snapshot.
    connect(keys, &PlayerKeys::rateChanged, this, [this](double r) {
        lastPlayer_["Rate"] = r;
        announce(kPlayerInterface, {{"Rate", r}});
    });
    lastPlayer_["Rate"] = rate();
}

double MprisService::rate() const { return keys_ ? double(keys_->rate()) : 1.0; }
double MprisService::minimumRate() const { return keys_ ? double(PlayerKeys::kRates[0]) : 1.0; }
double MprisService::maximumRate() const {
    return keys_ ? double(PlayerKeys::kRates[PlayerKeys::kRateCount - 1]) : 1.0;
}

void MprisService::setRate(double r) {
    if (!std::isfinite(r)) return;
    // A rate of zero or below pauses rather than being passed on.
    if (r <= 0) {
        pause();
        return;
    }
    if (keys_) keys_->setRate(r);
}

Play_List* MprisService::playList() const { return window_ ? window_->findChild<Play_List*>() : nullptr; }

// For example, row 0 with step -1 gives -1, as does a current path that is not in the list.
int MprisService::neighbour(int step) const {
    Play_List* list = playList();
    if (!list || !window_ || window_->currentPath().isEmpty()) return -1;
    const int row = list->FindItem(window_->currentPath());
    if (row < 0) return -1;
    const int next = row + step;
    return next >= 0 && next < list->Count() ? next : -1;
}

void MprisService::open(int row) {
    Play_List* list = playList();
    // The row is opened the same way a user's double-click opens it.
    if (list && row >= 0) list->OnRowDoubleClicked(list->ItemAt(row));
}

void MprisService::onWindowState() {
    if (!window_ || serviceName_.isEmpty()) return;
    const QString path = window_->currentPath();
    if (path != trackPath_) {
        trackPath_ = path;
        ++track_;
        stopped_ = false;
    }
    // A user's play (Space, the bar) ends a stop asked over the bus: the window's state turns to
    // playing again. (The plug-in's own flag lags behind the pause that Stop asked for.)
    const QString state = window_->playState();
    // Only a transition into "playing" clears the stop, so a stale "playing" right after Stop does
    // not undo it.
    if (stopped_ && state == "playing" && lastState_ != "playing") stopped_ = false;
    lastState_ = state;

    QVariantMap now;
    now["PlaybackStatus"] = playbackStatus();
    now["Metadata"] = metadata();
    now["Volume"] = volume();
    now["CanPlay"] = canPlay();
    now["CanPause"] = canPlay();
    now["CanSeek"] = canSeek();
    now["CanGoNext"] = canGoNext();
    now["CanGoPrevious"] = canGoPrevious();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (lastPlayer_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    lastPlayer_ = now;
    if (!changed.isEmpty()) announce(kPlayerInterface, changed);

    // Jumps of the position (keys, the slider) are announced as seeks; the steady advance is not.
    const long pos = window_->positionMs();
    const bool playing = now["PlaybackStatus"].toString() == "Playing";
    // For example, last at 10 000 ms with 2 000 ms elapsed at rate 1.5, the expected position is
    // 13 000. A reading of 16 000 is 3 000 away, more than 1 500, so it counts as a seek.
    const long expected = lastPositionMs_ + (playing ? long(sinceLast_.elapsed() * rate()) : 0);
    const bool jumped = std::labs(pos - expected) > (playing ? 1500 : 500);
    // A new medium (Metadata changed) restarts its position, which is not a seek.
    if (jumped && canSeek() && !changed.contains("Metadata")) emit seeked(qlonglong(pos) * 1000);
    lastPositionMs_ = pos;
    sinceLast_.restart();
}

void MprisService::announce(const QString& interface, const QVariantMap& changed) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    // The arguments are the interface name, the changed properties and an empty list of
    // invalidated ones.
    signal << interface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}
