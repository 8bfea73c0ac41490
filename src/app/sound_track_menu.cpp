/*
 * Lists the plug-in's sound tracks as exclusive checkable entries, rebuilt whenever the menu is
 * about to show, a plug-in is set or the language changes, so the labels and the checked entry
 * follow the current medium. The plug-in is held weakly; each entry's handler locks it again, asks
 * it to switch to the track's id, and logs the choice and any refusal.
 */
#include "sound_track_menu.h"

#include <QActionGroup>
#include <QEvent>
#include <QStringList>

#include "log.h"
#include "panoplayer/plugin.h"

SoundTrackMenu::SoundTrackMenu(QWidget* parent) : QMenu(parent) {
    setObjectName("SoundTrackMenu");
    setTitle(tr("Sound track"));
    setEnabled(false);
    // The list of the medium playing now, with the track it plays now.
    connect(this, &QMenu::aboutToShow, this, &SoundTrackMenu::rebuild);
}

void SoundTrackMenu::setPlugin(const std::shared_ptr<VexaPanoPlayer::Plugin>& plugin) {
    plugin_ = plugin;
    rebuild();
}

void SoundTrackMenu::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        setTitle(tr("Sound track"));
        rebuild();
    }
    QMenu::changeEvent(event);
}

void SoundTrackMenu::rebuild() {
    // Each rebuild starts from an empty menu; with no plug-in left the track list is empty, so the
    // menu stays empty and is disabled below.
    clear();
    std::shared_ptr<VexaPanoPlayer::Plugin> plugin = plugin_.lock();
    const std::vector<VexaPanoPlayer::SoundTrack> tracks =
        plugin ? plugin->soundTracks() : std::vector<VexaPanoPlayer::SoundTrack>();
    auto* group = new QActionGroup(this);
    int number = 0;
    for (const VexaPanoPlayer::SoundTrack& t : tracks) {
        QStringList parts;
        // Numbers follow list position, not stream id: three tracks read Track 1 to Track 3.
        parts << tr("Track %1").arg(++number);
        // Names come from the file: shown as plain text ('&' is no mnemonic).
        if (!t.title.empty()) parts << QString::fromStdString(t.title);
        if (!t.language.empty()) parts << QString::fromStdString(t.language);
        QString format = QString::fromStdString(t.codec);
        if (t.channels > 0) format += tr(", %n channel(s)", nullptr, t.channels);
        if (!format.isEmpty()) parts << format;
        QString label = parts.join(QStringLiteral(" · "));
        label.replace('&', QStringLiteral("&&"));
        QAction* a = addAction(label);
        a->setCheckable(true);
        a->setChecked(t.playing);
        a->setActionGroup(group);
        const int id = t.id;
        connect(a, &QAction::triggered, this, [this, id] {
            std::shared_ptr<VexaPanoPlayer::Plugin> p = plugin_.lock();
            if (!p) return;
            Log::Info("Sound track: stream %d chosen", id);
            if (!p->selectSoundTrack(id)) Log::Warn("Sound track: stream %d cannot be played", id);
        });
    }
    // A single track leaves nothing to choose, so the menu is usable only from two tracks up.
    setEnabled(tracks.size() > 1);
}
