#pragma once
// The player on the session bus as org.mpris.MediaPlayer2.halvionplayer, so that media keys,
// desktop widgets and playerctl drive it: play, pause, stop, seek, volume, and what is open.
#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

class MainWindow;
class PlayerKeys;
class Play_List;

class MprisService : public QObject {
    Q_OBJECT
public:
    // Registers on the session bus; without a bus the service stays off (isRegistered false).
    explicit MprisService(MainWindow* window);
    ~MprisService() override;

    bool isRegistered() const { return !serviceName_.isEmpty(); }
    QString serviceName() const { return serviceName_; }

    // What the two interfaces report and do; public for the adaptors.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    qlonglong positionUs() const;
    bool canPlay() const;
    bool canSeek() const;
    void playPause();
    void play();
    void pause();
    void stop();
    void seek(qlonglong offsetUs);
    void setPosition(const QDBusObjectPath& track, qlonglong positionUs);
    void raise();
    void quit();
    // A file: URL opens the local file, any other address as a stream.
    void openUri(const QString& uri);
    // Playback rate: the speed steps of the keys ([ and ]); 1 without them or for pictures.
    void setKeys(PlayerKeys* keys);
    double rate() const;
    double minimumRate() const;
    double maximumRate() const;
    // 0 pauses, as the interface asks; other values take the nearest step.
    void setRate(double rate);
    // Next and Previous open the play-list entry after or before the open medium (no wrap).
    bool canGoNext() const { return neighbour(+1) >= 0; }
    bool canGoPrevious() const { return neighbour(-1) >= 0; }
    void next() { open(neighbour(+1)); }
    void previous() { open(neighbour(-1)); }

signals:
    void seeked(qlonglong positionUs);

private slots:
    void onWindowState();

private:
    QDBusObjectPath trackId() const;
    Play_List* playList() const;
    int neighbour(int step) const;  // play-list row, -1 when there is none
    void open(int row);
    void announce(const QString& interface, const QVariantMap& changed);

    QPointer<MainWindow> window_;
    QPointer<PlayerKeys> keys_;
    QString serviceName_;
    bool stopped_ = false;       // Stop was asked: paused at the start until Play
    quint64 track_ = 0;          // counts the media opened, for the track id
    QString trackPath_;
    QString lastState_;          // the window's play state at the last look
    QVariantMap lastPlayer_;     // the Player properties last announced
    long lastPositionMs_ = 0;
    QElapsedTimer sinceLast_;
};

class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    explicit MprisRootAdaptor(MprisService* service);
    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("HalvionPlayer"); }
    QString desktopEntry() const { return QStringLiteral("halvionplayer"); }
    QStringList supportedUriSchemes() const;
    QStringList supportedMimeTypes() const;
public slots:
    void Raise();
    void Quit();

private:
    MprisService* service_;
};

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPlay)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    explicit MprisPlayerAdaptor(MprisService* service);
    QString playbackStatus() const { return service_->playbackStatus(); }
    double rate() const { return service_->rate(); }
    double minimumRate() const { return service_->minimumRate(); }
    double maximumRate() const { return service_->maximumRate(); }
    void setRate(double r) { service_->setRate(r); }
    QVariantMap metadata() const { return service_->metadata(); }
    double volume() const { return service_->volume(); }
    void setVolume(double v) { service_->setVolume(v); }
    qlonglong position() const { return service_->positionUs(); }
    bool canGoNext() const { return service_->canGoNext(); }
    bool canGoPrevious() const { return service_->canGoPrevious(); }
    bool canPlay() const { return service_->canPlay(); }
    bool canSeek() const { return service_->canSeek(); }
    bool canControl() const { return true; }
public slots:
    void PlayPause() { service_->playPause(); }
    void Play() { service_->play(); }
    void Pause() { service_->pause(); }
    void Stop() { service_->stop(); }
    void Next() { service_->next(); }
    void Previous() { service_->previous(); }
    void Seek(qlonglong offset) { service_->seek(offset); }
    void SetPosition(const QDBusObjectPath& trackId, qlonglong position) { service_->setPosition(trackId, position); }
    void OpenUri(const QString& uri) { service_->openUri(uri); }
signals:
    void Seeked(qlonglong Position);

private:
    MprisService* service_;
};
