/*
 * Wraps a PanoPlayer in the OpenGL surface widget and turns the player's listener callbacks into
 * Qt signals of the view. Every callback reads medium_ when it is called and posts a queued
 * lambda, so each signal carries the number that was current at report time, even if beginMedium
 * changes it before delivery. playerview::create builds the player, registers its plug-ins and
 * makes the view.
 */
#include "player_view.h"

#include <QMetaObject>

#include "panoplayer/pano_player.h"
#include "panoplayer/qt/qt_plugins.h"
#include "panoplayer/video/video_plugin.h"

using namespace VexaPanoPlayer;

// The base class receives the raw pointer before player_ takes ownership, so the widget and the
// unique_ptr refer to the same player.
PlayerView::PlayerView(std::unique_ptr<PanoPlayer> player, QWidget* parent)
    : GLSurfaceWidget(player.get(), parent), player_(std::move(player)) {
    setObjectName("playerView");
    setMouseTracking(true);
    player_->setPanoPlayerPluginListener(this);
    player_->setPanoPlayerListener(this);
}

// Both listeners are cleared first, so no callback reaches a view that is being destroyed.
PlayerView::~PlayerView() {
    player_->setPanoPlayerPluginListener(nullptr);
    player_->setPanoPlayerListener(nullptr);
    // GL objects go while the context is current; then the player (and its plug-ins).
    detachRender();
}

void PlayerView::beginMedium(quint64 medium) {
    // The old medium is left before the number changes, so its last reports still carry the old
    // number.
    player_->leave();
    medium_ = medium;
}

// Each report makes one queued hop: widgets are touched on the GUI thread only.
void PlayerView::onPanoPlayerPluginStatusChanged(PanoPluginStatus status, std::string message) {
    const QString text = QString::fromStdString(message);
    const quint64 medium = medium_;
    QMetaObject::invokeMethod(this, [this, status, text, medium] { emit playerStatus(int(status), text, medium); },
                              Qt::QueuedConnection);
}

void PlayerView::onPanoPlayerPluginProgressChanged(long position, long, long duration) {
    const quint64 medium = medium_;
    QMetaObject::invokeMethod(
        this, [this, position, duration, medium] { emit playerProgress(position, duration, medium); },
        Qt::QueuedConnection);
}

void PlayerView::onPanoPlayerLoaded() {
    const quint64 medium = medium_;
    QMetaObject::invokeMethod(this, [this, medium] { emit playerLoaded(medium); }, Qt::QueuedConnection);
}

void PlayerView::onPanoPlayerError(PanoPlayerErrorCode) {
    const quint64 medium = medium_;
    QMetaObject::invokeMethod(this, [this, medium] { emit playerError(medium); }, Qt::QueuedConnection);
}

namespace playerview {

PlayerView* create(QWidget* parent) {
    auto player = std::make_unique<PanoPlayer>();
    registerQtPlugins(player.get());
    // Each use of the video factory creates a new VideoPlugin.
    player->setPluginFactory(PanoImageType_VIDEO, [] { return std::make_shared<VideoPlugin>(); });
    return new PlayerView(std::move(player), parent);
}

PanoPlayer* player(QWidget* view) {
    // qobject_cast returns null for any widget that is not a PlayerView.
    auto* v = qobject_cast<PlayerView*>(view);
    return v ? v->player() : nullptr;
}

}  // namespace playerview
