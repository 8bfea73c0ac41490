#pragma once
// "Sound track" submenu: lists a movie's sound tracks and switches between them. Usable only
// when the medium has more than one.
#include <QMenu>
#include <memory>

namespace VexaPanoPlayer {
class Plugin;
}

class SoundTrackMenu : public QMenu {
    Q_OBJECT
public:
    explicit SoundTrackMenu(QWidget* parent = nullptr);
    // Rebuilds the list from the plug-in's tracks (none: empty and disabled). The menu keeps
    // only a weak reference: choosing a track after the medium changed does nothing.
    void setPlugin(const std::shared_ptr<VexaPanoPlayer::Plugin>& plugin);

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    std::weak_ptr<VexaPanoPlayer::Plugin> plugin_;
};
