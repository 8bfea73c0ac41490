#include "player_view.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "panoplayer/pano_player.h"
#include "panoplayer/qt/gl_surface_widget.h"
#include "panoplayer/qt/qt_plugins.h"

namespace playerview {

namespace {

using namespace VexaPanoPlayer;

constexpr int kViewModePerspective = 1;
constexpr int kViewModeOriginal = 5;

// The surface widget that also owns its player and turns player reports into queued signals.
class PlayerView : public GLSurfaceWidget, public IPanoPlayerPluginListener {
    Q_OBJECT
public:
    PlayerView(std::unique_ptr<PanoPlayer> player, QWidget* parent)
        : GLSurfaceWidget(player.get(), parent), player_(std::move(player)) {
        setObjectName("playerView");
        setMouseTracking(true);
        player_->setPanoPlayerPluginListener(this);
    }
    ~PlayerView() override {
        player_->setPanoPlayerPluginListener(nullptr);
        // GL objects go while the context is current; then the player (and its plug-ins).
        detachRender();
    }
    PanoPlayer* player() const { return player_.get(); }
    void setCurrentUrl(const QString& url) { url_ = url; }

    void onPanoPlayerPluginStatusChanged(PanoPluginStatus status, std::string message) override {
        const QString text = QString::fromStdString(message);
        // Reports come from plug-in threads; widgets are touched on the GUI thread only.
        QMetaObject::invokeMethod(this, [this, status, text] {
            if (status == PanoPluginStatus_ERROR)
                std::printf("playerview: cannot play %s\n", url_.toUtf8().constData());
            emit playerStatus(int(status), text);
        }, Qt::QueuedConnection);
    }
    void onPanoPlayerPluginProgressChanged(long, long, long) override {}

signals:
    void playerStatus(int status, QString message);

private:
    std::unique_ptr<PanoPlayer> player_;
    QString url_;
};

// Web addresses of pictures often have no picture suffix at all; only known movie and
// stream suffixes are taken for video.
bool isVideoName(const QString& name) {
    static const QStringList kVideo = {"mp4", "mov", "flv", "m3u8", "ts", "mkv", "m4v", "avi", "webm"};
    return kVideo.contains(QFileInfo(name).suffix().toLower());
}

}  // namespace

QWidget* create(QWidget* parent) {
    auto player = std::make_unique<PanoPlayer>();
    registerQtPlugins(player.get());
    return new PlayerView(std::move(player), parent);
}

PanoPlayer* player(QWidget* view) {
    auto* v = qobject_cast<PlayerView*>(view);
    return v ? v->player() : nullptr;
}

bool open(QWidget* view, const QString& pathOrUrl, int viewFlag) {
    auto* v = qobject_cast<PlayerView*>(view);
    if (!v || pathOrUrl.isEmpty()) return false;

    QString location = pathOrUrl;
    int type = PanoImageType_SPHERE;
    if (pathOrUrl.startsWith("file:", Qt::CaseInsensitive)) location = QUrl(pathOrUrl).toLocalFile();
    const bool remote = location.startsWith("http") || location.startsWith("rtmp") || location.startsWith("rtsp");
    if (remote) {
        const QString path = QUrl(location).path();
        type = location.startsWith("http") && !isVideoName(path) ? PanoImageType_SPHERE : PanoImageType_VIDEO;
    } else {
        if (!QFileInfo(location).isFile()) {
            std::printf("playerview: no such file: %s\n", location.toUtf8().constData());
            return false;
        }
        type = QImageReader::imageFormat(location).isEmpty() ? PanoImageType_VIDEO : PanoImageType_SPHERE;
    }
    if (!v->player()->hasPluginFactory(type)) {
        std::printf("playerview: no plug-in plays %s\n", location.toUtf8().constData());
        return false;
    }

    PanoramaData data;
    data.image.type = type;
    data.image.urls = {location.toStdString()};
    data.image.modelCode = 0;
    data.view.viewMode = viewFlag == 1 ? kViewModeOriginal : kViewModePerspective;
    v->setCurrentUrl(location);
    v->player()->play(data);
    return true;
}

}  // namespace playerview

#include "player_view.moc"
