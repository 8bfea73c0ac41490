#pragma once
// The application's one top-level window: menus, start page, the panorama view with its
// bottom bar, and every way of opening a medium, all ending in playControl().
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "feedback.h"
#include "frameless_widget.h"
#include "mediameta/media_meta.h"
#include "panoplayer/entity/panorama_data.h"
#include "panoplayer/entity/plugin_types.h"
#include "test_hooks.h"

class BottomBar;
class OpenUrlDialog;
class PlayerView;
class QAction;
class QLabel;
class QPushButton;
class QStackedLayout;
class SliderTime;
class VolumeSllider;

namespace VexaPanoPlayer {
class PanoPlayer;
class Plugin;
}  // namespace VexaPanoPlayer

class MainWindow : public FramelessWidget {
    Q_OBJECT
public:
    enum ViewMode { VIEWMODE_PERSPECTIVE = 1, VIEWMODE_FISHEYE = 2, VIEWMODE_ORIGINAL = 5,
                    VIEWMODE_LITTLEPLANET = 7, VIEWMODE_CURVE = 8 };
    enum class MediaKind { None, Picture, Movie, Stream };

    MainWindow(QWidget* parent, const QString& locale, const QString& settingsPath, const QSize& size);
    ~MainWindow() override;

    // Opens a file path or stream address named on the command line; viewFlag 1 shows a
    // stream as recorded.
    void OpenFile(const QString& appPath, const QString& path, int viewFlag);
    // Opens a medium whose kind (picture, stream, movie) the caller has set.
    void playControl(const QString& path);
    void InstallFirstStart();
    bool IsPause() const;
    bool IsStop() const;

    // Hooks for the parts built beside the window: whether an export runs and how to stop it,
    // the play list panel, the play settings and the decoder choice.
    void setExportHooks(std::function<bool()> running, std::function<void()> stop);
    void setPlayListPanel(QWidget* panel);
    void setPlaySetFlags(bool rotation, bool mode);
    void setPlaySet();
    // The decoder choice word ("cuda", "qsv" or "soft", see decode_set.h).
    void setDecoderWord(const QString& word) { decoderWord_ = word; }
    QString decoderWord() const { return decoderWord_; }
    // The ready gate for the play list: a double-click takes it (false when the window is busy
    // opening a medium) and gives it back when it opened nothing.
    bool takeReady();
    void giveBackReady() { setReady(true); }

    // What the window shows and holds (tests read these).
    PlayerView* playerView() const { return view_; }
    VexaPanoPlayer::PanoPlayer* player() const;
    QWidget* startPage() const { return startPage_; }
    BottomBar* bottomBar() const { return bar_; }
    VolumeSllider* volumePopup() const { return volumePopup_; }
    SliderTime* sliderTime() const { return sliderTime_; }
    OpenUrlDialog* urlDialog() const { return urlDialog_; }  // null until first opened
    QWidget* panel() const { return panel_; }
    QPushButton* panelToggle() const { return panelToggle_; }
    Feedback* failureNotice() const { return notice_; }
    Feedback* unsupportedNotice() const { return unsupported_; }
    QAction* action(const char* objectName) const;
    // View -> Eye: which eye of a stereo medium is shown (MediaEye).
    void setEye(int eye);
    bool isReady() const { return ready_; }
    int viewMode() const { return viewMode_; }
    MediaKind mediaKind() const;
    bool isFullScreenMode() const { return fullScreen_; }
    bool isPanelOpen() const { return panelOpen_; }
    double volume() const { return volume_; }
    bool isMuted() const { return muted_; }
    long durationMs() const { return duration_; }
    QString currentPath() const { return currentPath_; }
    // "none", "still", "opening", "playing", "paused", "stopped" or "finished".
    QString playState() const { return playState_; }
    long positionMs() const { return position_; }
    // Whether a movie that ends starts again (the default) or stays at its end.
    void setLoop(bool on) { loop_ = on; }
    bool loop() const { return loop_; }
    QString lastNotice() const { return lastNotice_; }
    const VexaPanoPlayer::PanoramaData& lastData() const { return lastData_; }
    // What the player reported for the loaded medium (zero sizes before it loaded).
    const VexaPanoPlayer::PluginMetaData& mediaMetaData() const { return metaData_; }
    // The open medium's camera: device model code (0 none, 11 single lens, 2002 twin lens)
    // and its lens calibration (empty when unknown).
    int deviceModel() const { return mediumOpen_ ? deviceModel_ : 0; }
    QString calibration() const;
    const std::vector<VexaPanoPlayer::PlayerOption>& lastOptions() const { return lastOptions_; }
    std::shared_ptr<VexaPanoPlayer::Plugin> currentVideoPlugin() const { return videoPlugin_; }
    // The state dumped for tests (HALVION_TEST_STATE).
    QJsonObject stateJson() const;
    // What a playback failure's FFmpeg error code says to the user (empty when it says
    // nothing particular).
    static QString failureCause(int engineError);
    // The FFmpeg error code in a plug-in's error message, 0 when there is none.
    static int engineErrorOf(const QString& message);
    // Formats milliseconds as hh:mm:ss.
    static QString videoLenToString(long ms);

signals:
    void exportRequested();
    void captureRequested();
    void fileInformationRequested();
    void languageRequested();
    void decodeRequested();
    void playSetRequested();
    void helpRequested();
    void aboutRequested();
    // A file for the play list: opened through the menu, a drop or the command line
    // (makeCurrent), or added through the panel. durationMs is 0 when unknown.
    void listAddition(const QString& path, bool isPicture, qint64 durationMs, bool makeCurrent);
    // A stream was opened: the play list clears its playing mark.
    void streamOpened(const QString& url);
    // The window is closing: the play list is saved on this.
    void closing();
    void stateChanged();

public slots:
    void OnOpenFileActTrigged();
    void OnOpenUrlActTrigged();
    void OnDeleteCurrentPlay();
    void NoticePlayFailed();
    void NoticeStreamEnded();
    void QuitFullScreen();
    void setFullscreen();
    void setMaximize();
    void ShowViewMenu();
    void showSetVolumeUi();
    void videoSliderPercentSlot(double percent, bool visible);
    void OnPlayListBtnClicked();
    // The play list became empty: its panel closes.
    void OnListEmptyHide();
    // Play list entry points: play an entry, pick files to add, add files without playing.
    void OnPlayListDoubleClicked(const QString& path, int index);
    void OnAddFileToListBtnClicked();
    void OnAddFilesToPlayList(const QStringList& paths);
    void SlotPlayList();
    void playBtnClicked();
    void OnPersViewClicked();
    void OnFisheyeViewClicked();
    void OnOriginalViewClicked();
    void OnLittlePlanetViewClicked();
    void OnCurvedViewClicked();
    void setVolume(int value);
    void onVolumeBtnClicked();
    void AddVolumeSlot();
    void SubVolumeSlot();
    void OnAutomaticTypeSlot();
    void OnCloseBtnClicked();
    // Seeks a local movie to ms (clamped to its length), as the slider and keys do.
    void seekToPosition(long ms);

private slots:
    void onPlayerStatus(int status, QString message, quint64 medium);
    void onPlayerProgress(qint64 position, qint64 duration, quint64 medium);
    void onPlayerLoaded(quint64 medium);
    void onPlayerError(quint64 medium);
    void OnSetPlayUISlot(bool playing);
    void videoProgressSliderMoved(int value);
    void publishState();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // A dialog connected to one of the request signals enables its menu entry.
    void connectNotify(const QMetaMethod& signal) override;

private:
    void InitUI();
    void InitMenu();
    void InitPlayer();
    void retranslate();
    void layoutOverlays();
    void setReady(bool ready);
    void showPlayerView();
    // Opens a local file chosen by the user; noticeTitle titles the unsupported-format notice.
    void openChosenFile(const QString& path, const QString& noticeTitle);
    void openStream(const QString& url, int viewFlag);
    void showUnsupportedNotice(const QString& title);
    // Ends the opening of a medium whose camera information is known.
    void startPlayer(quint64 medium, bool infoOk, const CameraMediaInfo& info);
    void failOpening(const QString& cause, int engineError = 0);
    QString failureText(int engineError) const;
    // The notice that ends the medium (a failure or a stream's end); back to the start page
    // once it is closed.
    void showEndNotice(const QString& text);
    void applyViewMode(int mode);
    // Marks the mode in the controls and makes it current, without telling the player.
    bool markViewMode(int mode);
    void startAutoRotation();
    void stopAutoRotation();
    void startViewSwitching();
    void stopViewSwitching();
    // Seeks the current video plug-in; the controls show the target at once.
    void seekTo(long target);
    void videoLengthChanged(long duration);
    void videoProgressed(long position);
    void updateVolumeUi();
    bool ask(const QString& text, const QString& left, const QString& right);
    void showNotice(Feedback* notice, const QString& text);
    // Emits the play-list entry of the movie being opened, once.
    void flushListAddition(qint64 durationMs);
    // The on-view label that says a stream is connecting.
    void showConnecting(bool on);
    void updateMenuAvailability();
    bool showsStereo() const;

    QString locale_;
    QString settingsPath_;
    PlayerView* view_ = nullptr;
    QWidget* central_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    QWidget* startPage_ = nullptr;
    QLabel* startText_ = nullptr;
    QPushButton* browseBtn_ = nullptr;
    BottomBar* bar_ = nullptr;
    VolumeSllider* volumePopup_ = nullptr;
    SliderTime* sliderTime_ = nullptr;
    OpenUrlDialog* urlDialog_ = nullptr;
    QWidget* panel_ = nullptr;
    QPushButton* panelToggle_ = nullptr;
    QPointer<Feedback> notice_;
    QPointer<Feedback> unsupported_;
    // Notices raised before the window first showed; shown with it.
    QList<QPointer<Feedback>> pendingNotices_;

    QAction* openAct_ = nullptr;
    QAction* openUrlAct_ = nullptr;
    QAction* exportAct_ = nullptr;
    QAction* quitAct_ = nullptr;
    QAction* captureAct_ = nullptr;
    QAction* fileInfoAct_ = nullptr;
    class SoundTrackMenu* soundTrackMenu_ = nullptr;
    QAction* languageAct_ = nullptr;
    QAction* decodeAct_ = nullptr;
    QAction* playSetAct_ = nullptr;
    QAction* helpAct_ = nullptr;
    QAction* aboutAct_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QMenu* eyeMenu_ = nullptr;
    QAction* eyeActs_[3] = {};  // by MediaEye
    // Eye shown of a stereo medium; kept for the media opened after it.
    int eye_ = MEDIA_EYE_LEFT;

    std::shared_ptr<VexaPanoPlayer::Plugin> videoPlugin_;
    bool isPicture_ = false;
    bool isStream_ = false;
    bool mediumOpen_ = false;
    bool loaded_ = false;
    int viewMode_ = VIEWMODE_PERSPECTIVE;
    double volume_ = 50;
    double mutedVolume_ = 50;
    bool muted_ = false;
    bool loop_ = true;
    long duration_ = 0;
    long position_ = 0;
    QString playState_ = "none";
    CameraMediaInfo cameraInfo_{};
    int deviceModel_ = 0;
    VexaPanoPlayer::PluginMetaData metaData_;
    QString decoderWord_ = "cuda";
    bool rotationFlag_ = false;
    bool modeFlag_ = false;
    bool rotationActive_ = false;
    bool switchingActive_ = false;
    QTimer viewSwitchTimer_;
    QTimer slideTimer_;
    bool ready_ = true;
    bool fullScreen_ = false;
    bool maximized_ = false;
    bool panelOpen_ = false;
    bool closeAnswered_ = false;
    bool hourShown_ = false;
    bool tipShownMark_ = false;
    quint64 medium_ = 0;
    QString currentPath_;
    QString streamPath_;
    QString lastNotice_;
    VexaPanoPlayer::PanoramaData lastData_;
    std::vector<VexaPanoPlayer::PlayerOption> lastOptions_;
    std::function<bool()> exportRunning_;
    std::function<void()> stopExport_;
    QString pendingListPath_;
    int failureCode_ = 0;
    int modeBeforeFlat_ = 0;  // the user's view mode while a flat movie shows as recorded
    QLabel* connecting_ = nullptr;
    testhooks::StateWriter stateWriter_;
    QTimer stateTimer_;
};
