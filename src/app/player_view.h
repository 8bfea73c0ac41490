#pragma once
// The panorama view the main window hosts: the OpenGL surface widget that owns the pano player
// and re-posts every player report to the GUI thread as a queued signal.
#include <QString>
#include <atomic>
#include <memory>

#include "panoplayer/listeners.h"
#include "panoplayer/qt/gl_surface_widget.h"

class QWidget;

namespace VexaPanoPlayer {
class PanoPlayer;
}

class PlayerView : public VexaPanoPlayer::GLSurfaceWidget,
                   public VexaPanoPlayer::IPanoPlayerPluginListener,
                   public VexaPanoPlayer::IPanoPlayerListener {
    Q_OBJECT
public:
    PlayerView(std::unique_ptr<VexaPanoPlayer::PanoPlayer> player, QWidget* parent);
    ~PlayerView() override;

    VexaPanoPlayer::PanoPlayer* player() const { return player_.get(); }
    // Every report carries the medium number current when it was made, so the window can
    // drop what an earlier medium reports late.
    void setMedium(quint64 medium) { medium_ = medium; }
    // Leaves the player's current medium (its plug-in stopped and detached), then tags what
    // follows with `medium`: nothing the medium being left reports can carry the new number.
    void beginMedium(quint64 medium);
    quint64 medium() const { return medium_; }

    // Player and plug-in threads.
    void onPanoPlayerPluginStatusChanged(VexaPanoPlayer::PanoPluginStatus status, std::string message) override;
    void onPanoPlayerPluginProgressChanged(long position, long buffered, long duration) override;
    void onPanoPlayerLoading() override {}
    void onPanoPlayerLoaded() override;
    void onPanoPlayerError(VexaPanoPlayer::PanoPlayerErrorCode code) override;

signals:
    void playerStatus(int status, QString message, quint64 medium);
    void playerProgress(qint64 position, qint64 duration, quint64 medium);
    void playerLoaded(quint64 medium);
    void playerError(quint64 medium);

private:
    std::unique_ptr<VexaPanoPlayer::PanoPlayer> player_;
    std::atomic<quint64> medium_{0};
};

namespace playerview {
// Creates the view (with the plug-ins this build has) as a child of parent.
PlayerView* create(QWidget* parent);
// The player behind a view made by create(), or null for any other widget.
VexaPanoPlayer::PanoPlayer* player(QWidget* view);
}  // namespace playerview
