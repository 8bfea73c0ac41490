/*
 * The player's main window: a stacked layout switches between a start page and the panorama view,
 * and overlays (bottom bar, volume pop-up, time tip, "Connecting" label, play list panel) float
 * over both as direct children placed by layoutOverlays. A medium arrives from the command line, a
 * dialog, a drop or the play list, goes through openChosenFile or openStream into playControl and
 * startPlayer, and ends in PanoPlayer::play. The view's reports come back tagged with the medium
 * counter medium_, and any report whose number no longer matches is dropped. Feature dialogs
 * attach through signals such as exportRequested, and their menu actions stay disabled until
 * connected. Every stateChanged republishes a JSON snapshot of the window for tests.
 */
#include "mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedLayout>
#include <QStyle>
#include <QTime>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/error.h>
}

#include "bottom_bar.h"
#include "decode_set.h"
#include "feedback.h"
#include "log.h"
#include "media_formats.h"
#include "media_source.h"
#include "open_url_dialog.h"
#include "panoplayer/pano_player.h"
#include "play_set.h"
#include "player_view.h"
#include "sound_track_menu.h"
#include "startup.h"
#include "window_report.h"

using namespace VexaPanoPlayer;

namespace {

// Gap in pixels between the bottom bar and the window's left and bottom edges; layoutOverlays also
// takes 4 pixels off the bar's width for the two sides.
constexpr int kBarMargin = 2;
// Width of the open play list panel; layoutOverlays narrows the bottom bar by the same amount so
// that the bar stays beside the panel.
constexpr int kPanelWidth = 300;
// Step of the Left and Right keys: 5000 ms, so a press moves the playback position five seconds.
constexpr int kSeekStepMs = 5000;
// Step of AddVolumeSlot and SubVolumeSlot; results are clamped to the range 0 to 100.
constexpr int kVolumeStep = 5;
// Passed with kAnimationEase as the last two arguments of setAnimationViewMode when the user
// changes the view mode.
constexpr int kAnimationSeconds = 2;
constexpr int kAnimationEase = 9;
// Passed to autoplayhlookat and setpausetime when automatic rotation starts.
constexpr float kAutoplaySpeed = 0.35f;
constexpr float kAutoplayPause = 1.0f;

// The returned array is a temporary, so its constData() is used only inside the same full
// expression (the Log calls), while it still lives.
QByteArray utf8(const QString& s) { return s.toUtf8(); }

// Paths and addresses as they may appear in titles and the log.
QString shown(const QString& pathOrUrl) { return mediasource::maskPassword(pathOrUrl); }

// Only reached for statuses that the switch in onPlayerStatus does not handle itself; any value
// outside the listed ones logs as UNKNOWN.
const char* statusName(int status) {
    switch (status) {
    case PanoPluginStatus_PREPARED: return "PanoPluginStatus_PREPARED";
    case PanoPluginStatus_PLAYING: return "PanoPluginStatus_PLAYING";
    case PanoPluginStatus_PAUSE: return "PanoPluginStatus_PAUSE";
    case PanoPluginStatus_STOP: return "PanoPluginStatus_STOP";
    case PanoPluginStatus_FINISH: return "PanoPluginStatus_FINISH";
    case PanoPluginStatus_HW_TO_AVCODEC: return "PanoPluginStatus_HW_TO_AVCODEC";
    case PanoPluginStatus_ERROR: return "PanoPluginStatus_ERROR";
    default: return "PanoPluginStatus_UNKNOWN";
    }
}

}  // namespace

// The order of the Init calls matters: InitUI makes bar_ and central_, InitMenu then reads bar_ in
// updateMenuAvailability, and InitPlayer adds the view to the stack InitUI made. The frameless
// flag is set before InitMenu, which checks it to add the title buttons.
MainWindow::MainWindow(QWidget* parent, const QString& locale, const QString& settingsPath, const QSize& size)
    : FramelessWidget(parent), locale_(locale), settingsPath_(settingsPath) {
    setObjectName("MainWindow");
    // Interval of the automatic view-mode cycle; the timer only runs between startViewSwitching
    // and stopViewSwitching.
    viewSwitchTimer_.setInterval(testhooks::viewSwitchMs());
    // The slide timer fires once per toggle (SlotPlayList stops it), so the panel's new layout is
    // applied on a later pass of the event loop.
    slideTimer_.setInterval(10);

    setWindowTitle(QString());
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(size);
    setOwnMinimumSize(size.width(), size.height());
    resize(size);
    setAcceptDrops(true);
    // The frameless look is a choice ("/frameless" = true in the settings); the window
    // manager's frame lets the window be moved, minimised and closed everywhere.
    if (!settingsPath_.isEmpty() && QSettings(settingsPath_, QSettings::IniFormat).value("/frameless").toString() == "true")
        setFrameless(true);

    InitUI();
    InitMenu();
    InitPlayer();
    InstallFirstStart();
    // Connected after the Init calls: both slots use the bar and the player view.
    connect(&slideTimer_, &QTimer::timeout, this, &MainWindow::SlotPlayList);
    connect(&viewSwitchTimer_, &QTimer::timeout, this, &MainWindow::OnAutomaticTypeSlot);

    // The polling timer runs only while the state writer is enabled; otherwise publishState runs
    // only on stateChanged.
    if (stateWriter_.enabled()) {
        // Camera angles change while drawing, not through events: look at them often.
        stateTimer_.setInterval(100);
        connect(&stateTimer_, &QTimer::timeout, this, &MainWindow::publishState);
        stateTimer_.start();
    }
    // Every stateChanged republishes the snapshot; the emit right after gives a first snapshot
    // before any medium opens.
    connect(this, &MainWindow::stateChanged, this, &MainWindow::publishState);
    emit stateChanged();
}

// Stops the polling timer first, so that no further publishState is started from it while the
// window's members are being torn down.
MainWindow::~MainWindow() { stateTimer_.stop(); }

// The start page goes into central_'s stacked layout; the overlays below are children of the
// window itself, so the stack never hides them and layoutOverlays places them over whichever page
// shows.
void MainWindow::InitUI() {
    central_ = new QWidget(this);
    central_->setObjectName("CentralWidget");
    central_->setAcceptDrops(true);
    stack_ = new QStackedLayout(central_);
    stack_->setContentsMargins(0, 0, 0, 0);

    startPage_ = new QWidget(central_);
    startPage_->setObjectName("StartPage");
    startPage_->setAcceptDrops(true);
    startPage_->setAutoFillBackground(true);
    startPage_->setStyleSheet("QWidget#StartPage{background:#202226;}QLabel{color:#c8ccd2;font-size:18px;}");
    auto* logo = new QLabel(startPage_);
    const QPixmap logoPicture(":/images/halvionplayer.png");
    // If the resource cannot be loaded the label stays empty and the page shows only the text and
    // the button.
    if (!logoPicture.isNull()) logo->setPixmap(logoPicture.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignCenter);
    startText_ = new QLabel(startPage_);
    startText_->setObjectName("StartText");
    startText_->setAlignment(Qt::AlignCenter);
    browseBtn_ = new QPushButton(startPage_);
    browseBtn_->setObjectName("BrowseButton");
    browseBtn_->setStyleSheet("QPushButton{background:#ffd500;border:none;padding:6px 24px;}"
                              "QPushButton:hover{background:#efc800;}");
    connect(browseBtn_, &QPushButton::clicked, this, &MainWindow::OnOpenFileActTrigged);
    auto* pageLayout = new QVBoxLayout(startPage_);
    pageLayout->addStretch(1);
    pageLayout->addWidget(logo);
    pageLayout->addWidget(startText_);
    pageLayout->addWidget(browseBtn_, 0, Qt::AlignHCenter);
    pageLayout->addStretch(1);
    // Drags and drops on the start page are handled in eventFilter, which also gates them on
    // ready_.
    startPage_->installEventFilter(this);
    stack_->addWidget(startPage_);
    setCentralWidget(central_);

    sliderTime_ = new SliderTime(this);
    sliderTime_->hide();

    volumePopup_ = new VolumeSllider(this);
    // Set before the slider's valueChanged is connected to setVolume below, so this start value
    // does not call setVolume.
    volumePopup_->slider()->setValue(int(volume_));
    volumePopup_->slider()->setToolTip(QString::number(int(volume_)));
    volumePopup_->hide();

    // Hidden until playControl shows it for a medium; layoutOverlays hides it again whenever no
    // medium is open.
    bar_ = new BottomBar(locale_, this);
    bar_->hide();

    connecting_ = new QLabel(this);
    connecting_->setObjectName("ConnectingLabel");
    connecting_->setAlignment(Qt::AlignCenter);
    connecting_->setStyleSheet("QLabel{background:rgba(0,0,0,160);color:white;font-size:18px;padding:12px 24px;"
                               "border-radius:6px;}");
    connecting_->hide();

    // The panel sits at the right edge and receives the play list widget later through
    // setPlayListPanel, which adds it to this layout.
    panel_ = new QWidget(this);
    panel_->setObjectName("PlayListPanel");
    panel_->setWindowOpacity(0.85);
    panel_->setAutoFillBackground(true);
    panel_->setStyleSheet("QWidget#PlayListPanel{background:rgba(20,20,20,220);}");
    new QVBoxLayout(panel_);
    panel_->layout()->setContentsMargins(0, 0, 0, 0);
    panel_->hide();
    // No focus, so the window keeps the keyboard and its keys (Space, arrows) keep working after a
    // click on the toggle.
    panelToggle_ = new QPushButton(this);
    panelToggle_->setObjectName("PlayListToggle");
    panelToggle_->setFocusPolicy(Qt::NoFocus);
    panelToggle_->setFixedSize(16, 60);
    panelToggle_->setText("≡");
    panelToggle_->setStyleSheet("QPushButton{background:rgba(0,0,0,140);color:white;border:none;}");
    connect(panelToggle_, &QPushButton::clicked, this, &MainWindow::OnPlayListBtnClicked);

    ProgressSlider* slider = bar_->slider();
    // Every value change reaches videoProgressSliderMoved; the window moves the slider itself only
    // with its signals blocked, so only the user's moves seek.
    connect(slider, &QSlider::valueChanged, this, &MainWindow::videoProgressSliderMoved);
    connect(bar_->playButton(), &QToolButton::clicked, this, &MainWindow::playBtnClicked);
    connect(bar_->volumeButton(), &QToolButton::clicked, this, &MainWindow::showSetVolumeUi);
    connect(bar_, &BottomBar::SliderPercentSig, this, &MainWindow::videoSliderPercentSlot);
    connect(volumePopup_->muteButton(), &QToolButton::clicked, this, &MainWindow::onVolumeBtnClicked);
    connect(volumePopup_->slider(), &QSlider::valueChanged, this, &MainWindow::setVolume);
    connect(volumePopup_, &VolumeSllider::volumeUp, this, &MainWindow::AddVolumeSlot);
    connect(volumePopup_, &VolumeSllider::volumeDown, this, &MainWindow::SubVolumeSlot);
    connect(bar_->fullScreenButton(), &QToolButton::clicked, this, &MainWindow::setFullscreen);
    connect(bar_->projectionButton(), &QToolButton::clicked, this, &MainWindow::ShowViewMenu);
    connect(bar_->exportButton(), &QToolButton::clicked, this, &MainWindow::exportRequested);
    connect(bar_, &BottomBar::quitFullscree, this, &MainWindow::QuitFullScreen);
    connect(bar_, &BottomBar::PersActionTriggered, this, &MainWindow::OnPersViewClicked);
    connect(bar_, &BottomBar::CurvedActionTriggered, this, &MainWindow::OnCurvedViewClicked);
    connect(bar_, &BottomBar::FisheyeActionTriggered, this, &MainWindow::OnFisheyeViewClicked);
    connect(bar_, &BottomBar::LittlePlanetActionTriggered, this, &MainWindow::OnLittlePlanetViewClicked);
    connect(bar_, &BottomBar::OriginalActionTriggered, this, &MainWindow::OnOriginalViewClicked);
    connect(bar_, &BottomBar::Capture, this, &MainWindow::captureRequested);
    // The menus do not exist yet, so this first call only sets the start page's and the label's
    // texts and returns at the openAct_ check.
    retranslate();
}

void MainWindow::InitMenu() {
    // The window's own menu bar: X11 has no global menu bar, so a parentless one would never
    // show and its shortcuts would never fire.
    QMenuBar* bar = menuBar();
    bar->setObjectName("MenuBar");
    // Each action is parented to the window, named so that action() and tests can find it, and
    // added both to its menu and to the window.
    auto make = [this](QMenu* menu, const char* name, const QKeySequence& keys) {
        auto* a = new QAction(this);
        a->setObjectName(name);
        if (!keys.isEmpty()) a->setShortcut(keys);
        menu->addAction(a);
        // Also the window's own: shortcuts fire in full screen, where the menu bar is hidden.
        addAction(a);
        return a;
    };
    QMenu* file = bar->addMenu(QString());
    file->setObjectName("FileMenu");
    openAct_ = make(file, "OpenFileAction", QKeySequence("Ctrl+O"));
    openUrlAct_ = make(file, "OpenUrlAction", QKeySequence());
    exportAct_ = make(file, "ExportAction", QKeySequence("Ctrl+E"));
    file->addSeparator();
    quitAct_ = make(file, "QuitAction", QKeySequence("Ctrl+Q"));
    QMenu* tool = bar->addMenu(QString());
    tool->setObjectName("ToolMenu");
    captureAct_ = make(tool, "CaptureAction", QKeySequence("Ctrl+C"));
    fileInfoAct_ = make(tool, "FileInformationAction", QKeySequence("Ctrl+F"));
    soundTrackMenu_ = new SoundTrackMenu(tool);
    tool->addMenu(soundTrackMenu_);
    viewMenu_ = bar->addMenu(QString());
    viewMenu_->setObjectName("ViewMenu");
    eyeMenu_ = viewMenu_->addMenu(QString());
    eyeMenu_->setObjectName("EyeMenu");
    auto* eyes = new QActionGroup(this);
    const char* eyeNames[3] = {"LeftEyeAction", "RightEyeAction", "AnaglyphAction"};
    // Each eye constant indexes its own entry of eyeNames and eyeActs_; the action group keeps
    // exactly one of them checked.
    for (int e = MEDIA_EYE_LEFT; e <= MEDIA_EYE_ANAGLYPH; ++e) {
        eyeActs_[e] = make(eyeMenu_, eyeNames[e], QKeySequence());
        eyeActs_[e]->setCheckable(true);
        eyeActs_[e]->setChecked(e == eye_);
        eyes->addAction(eyeActs_[e]);
        // The eye is captured by value, so each action sets its own eye.
        connect(eyeActs_[e], &QAction::triggered, this, [this, e] { setEye(e); });
    }
    QMenu* set = bar->addMenu(QString());
    set->setObjectName("SetMenu");
    languageAct_ = make(set, "LanguageAction", QKeySequence());
    decodeAct_ = make(set, "DecodeAction", QKeySequence());
    playSetAct_ = make(set, "PlaySetAction", QKeySequence());
    QMenu* help = bar->addMenu(QString());
    help->setObjectName("HelpMenu");
    helpAct_ = make(help, "HelpAction", QKeySequence());
    aboutAct_ = make(help, "AboutAction", QKeySequence());

    connect(openAct_, &QAction::triggered, this, &MainWindow::OnOpenFileActTrigged);
    connect(openUrlAct_, &QAction::triggered, this, &MainWindow::OnOpenUrlActTrigged);
    connect(exportAct_, &QAction::triggered, this, &MainWindow::exportRequested);
    connect(quitAct_, &QAction::triggered, this, &QWidget::close);
    connect(captureAct_, &QAction::triggered, this, &MainWindow::captureRequested);
    connect(fileInfoAct_, &QAction::triggered, this, &MainWindow::fileInformationRequested);
    connect(languageAct_, &QAction::triggered, this, &MainWindow::languageRequested);
    connect(decodeAct_, &QAction::triggered, this, &MainWindow::decodeRequested);
    connect(playSetAct_, &QAction::triggered, this, &MainWindow::playSetRequested);
    connect(helpAct_, &QAction::triggered, this, &MainWindow::helpRequested);
    connect(aboutAct_, &QAction::triggered, this, &MainWindow::aboutRequested);

    // Only without a frame: a framed window gets these buttons from the window manager.
    if (isFrameless()) {
        // Without the window manager's frame the menu bar carries minimise, maximise and close.
        auto* corner = new QWidget(bar);
        auto* row = new QHBoxLayout(corner);
        row->setContentsMargins(0, 0, 0, 0);
        const QStyle::StandardPixmap icons[3] = {QStyle::SP_TitleBarMinButton, QStyle::SP_TitleBarMaxButton,
                                                 QStyle::SP_TitleBarCloseButton};
        QToolButton* buttons[3];
        for (int i = 0; i < 3; ++i) {
            buttons[i] = new QToolButton(corner);
            buttons[i]->setFocusPolicy(Qt::NoFocus);
            buttons[i]->setAutoRaise(true);
            buttons[i]->setIcon(style()->standardIcon(icons[i]));
            row->addWidget(buttons[i]);
        }
        buttons[2]->setObjectName("CloseButton");
        connect(buttons[0], &QToolButton::clicked, this, &QWidget::showMinimized);
        connect(buttons[1], &QToolButton::clicked, this, &MainWindow::setMaximize);
        connect(buttons[2], &QToolButton::clicked, this, &MainWindow::OnCloseBtnClicked);
        bar->setCornerWidget(corner);
        // The filter lets a left-button drag on the empty part of the menu bar move the frameless
        // window (see eventFilter).
        bar->installEventFilter(this);
    }
    // Most actions start disabled here because no dialog is connected yet; connectNotify re-runs
    // this as connections arrive.
    updateMenuAvailability();
    retranslate();
}

// The view is created inside central_ and added to the same stack as the start page, which stays
// current until a medium opens.
void MainWindow::InitPlayer() {
    view_ = playerview::create(central_);
    view_->setMouseTracking(true);
    view_->setAcceptDrops(true);
    view_->installEventFilter(this);
    stack_->addWidget(view_);
    stack_->setCurrentWidget(startPage_);
    // The view's four reports each carry the medium number given to beginMedium, which the slots
    // compare with medium_.
    connect(view_, &PlayerView::playerStatus, this, &MainWindow::onPlayerStatus);
    connect(view_, &PlayerView::playerProgress, this, &MainWindow::onPlayerProgress);
    connect(view_, &PlayerView::playerLoaded, this, &MainWindow::onPlayerLoaded);
    connect(view_, &PlayerView::playerError, this, &MainWindow::onPlayerError);

    // Play settings as last stored; a missing value means off.
    PlaySettings playSet;
    // Only the two flags are stored here; rotation and view switching start when a medium has
    // loaded (onPlayerLoaded or setPlaySet).
    playset::Read(playset::DefaultPath(), &playSet);
    setPlaySetFlags(playSet.rotation, playSet.mode);
}

// Null until InitPlayer has made the view.
PanoPlayer* MainWindow::player() const { return view_ ? view_->player() : nullptr; }

// Looks an action up by the object name the make lambda gave it; an unknown name gives nullptr.
QAction* MainWindow::action(const char* objectName) const { return findChild<QAction*>(objectName); }

// Runs from InitUI, InitMenu and on every LanguageChange; each member is checked first because the
// first calls come before later members exist.
void MainWindow::retranslate() {
    if (startText_) startText_->setText(tr("Please drag file."));
    if (connecting_) {
        connecting_->setText(tr("Connecting..."));
        connecting_->adjustSize();
    }
    if (browseBtn_) browseBtn_->setText(tr("Browse"));
    if (!openAct_) return;
    // Direct children of the menu bar only, matched by object name; the nested eye menu gets its
    // title below.
    const QList<QMenu*> menus = menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
    for (QMenu* m : menus) {
        if (m->objectName() == "FileMenu") m->setTitle(tr("File"));
        if (m->objectName() == "ToolMenu") m->setTitle(tr("Tool"));
        if (m->objectName() == "ViewMenu") m->setTitle(tr("View"));
        if (m->objectName() == "SetMenu") m->setTitle(tr("Set"));
        if (m->objectName() == "HelpMenu") m->setTitle(tr("Help"));
    }
    openAct_->setText(tr("Open file"));
    openUrlAct_->setText(tr("Open URL"));
    exportAct_->setText(tr("Export"));
    quitAct_->setText(tr("Quit"));
    captureAct_->setText(tr("Capture"));
    fileInfoAct_->setText(tr("File information"));
    languageAct_->setText(tr("Language"));
    decodeAct_->setText(tr("Decode"));
    playSetAct_->setText(tr("Play Set"));
    helpAct_->setText(tr("FAQ"));
    aboutAct_->setText(tr("About HalvionPlayer"));
    eyeMenu_->setTitle(tr("Eye"));
    eyeActs_[MEDIA_EYE_LEFT]->setText(tr("Left eye"));
    eyeActs_[MEDIA_EYE_RIGHT]->setText(tr("Right eye"));
    eyeActs_[MEDIA_EYE_ANAGLYPH]->setText(tr("Red-cyan anaglyph"));
}

// True only for a loaded medium with no device model and a stereo layout; this decides whether the
// eye menu is enabled.
bool MainWindow::showsStereo() const {
    return mediumOpen_ && loaded_ && deviceModel_ == 0 && metaData_.layout.stereo != MEDIA_STEREO_MONO;
}

// Out-of-range values are ignored. The choice is kept in eye_ and given to the player when there
// is one.
void MainWindow::setEye(int eye) {
    if (eye < MEDIA_EYE_LEFT || eye > MEDIA_EYE_ANAGLYPH) return;
    eye_ = eye;
    eyeActs_[eye]->setChecked(true);
    if (player()) player()->setEye(eye);
    emit stateChanged();
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    FramelessWidget::changeEvent(event);
}

// Notices raised before the window first showed are shown now, over it. The list is emptied first,
// and a notice already deleted (closed with delete-on-close) has a null pointer and is skipped.
void MainWindow::showEvent(QShowEvent* event) {
    FramelessWidget::showEvent(event);
    updateMenuAvailability();
    layoutOverlays();
    const QList<QPointer<Feedback>> notices = std::exchange(pendingNotices_, {});
    for (const QPointer<Feedback>& notice : notices)
        if (notice) notice->show();
}

// Any connection to one of the window's signals may attach a dialog to a menu action, so
// availability is recomputed once control returns to the event loop.
void MainWindow::connectNotify(const QMetaMethod&) {
    QMetaObject::invokeMethod(this, [this] { updateMenuAvailability(); }, Qt::QueuedConnection);
}

// Actions whose dialog is not connected stay disabled; the three that need a medium follow it.
void MainWindow::updateMenuAvailability() {
    // Returns until InitMenu has made the actions.
    if (!exportAct_) return;
    auto connected = [this](void (MainWindow::*signal)()) {
        return isSignalConnected(QMetaMethod::fromSignal(signal));
    };
    // Export also needs the bar's export button enabled, which playControl turns off for streams.
    exportAct_->setEnabled(mediumOpen_ && connected(&MainWindow::exportRequested) &&
                           bar_->exportButton()->isEnabled());
    captureAct_->setEnabled(mediumOpen_ && connected(&MainWindow::captureRequested));
    // File information needs loaded metadata with a nonzero width or height.
    fileInfoAct_->setEnabled(mediumOpen_ && loaded_ && (metaData_.width != 0 || metaData_.height != 0) &&
                             connected(&MainWindow::fileInformationRequested));
    languageAct_->setEnabled(connected(&MainWindow::languageRequested));
    decodeAct_->setEnabled(connected(&MainWindow::decodeRequested));
    playSetAct_->setEnabled(connected(&MainWindow::playSetRequested));
    helpAct_->setEnabled(connected(&MainWindow::helpRequested));
    aboutAct_->setEnabled(connected(&MainWindow::aboutRequested));
    // The eyes of a stereo medium; the choice stays for the next one.
    eyeMenu_->setEnabled(showsStereo());
    for (QAction* a : eyeActs_) a->setEnabled(showsStereo());
}

// ---- opening

void MainWindow::OnOpenFileActTrigged() {
    // The dialog starts in the current folder, which openChosenFile moves to the folder of the
    // last file opened.
    const QString path = QFileDialog::getOpenFileName(this, tr("Browse"), QDir::currentPath(),
                                                      mediaformats::DialogFilter());
    if (path.isEmpty()) return;
    // Separators are made native before the path is checked, shown and logged.
    openChosenFile(QDir::toNativeSeparators(path), "HalvionPlayer");
}

// Three outcomes: a missing file gives the play-failed notice, an unsupported type gives the
// format notice, anything else is handed to playControl.
void MainWindow::openChosenFile(const QString& path, const QString& noticeTitle) {
    if (!QFileInfo::exists(path)) {
        // Not a question of format: say what is wrong.
        Log::Error("Cannot open %s: no such file", utf8(path).constData());
        // failureText words the notice by isStream_; the flag is cleared for the file wording and
        // then put back because nothing new was opened. ENOENT appends "The file or stream was not
        // found." to the headline.
        const bool wasStream = isStream_;
        isStream_ = false;
        showEndNotice(failureText(AVERROR(ENOENT)));
        isStream_ = wasStream;
        return;
    }
    bool picture = false;
    if (!mediasource::checkFileType(path, picture)) {
        Log::Error("Cannot open %s: not a supported movie or picture", utf8(path).constData());
        showUnsupportedNotice(noticeTitle);
        // A drop on the start page cleared ready_ before coming here; it is set again since
        // nothing opens.
        setReady(true);
        return;
    }
    // The next Browse dialog opens in this file's folder.
    QDir::setCurrent(QFileInfo(path).absolutePath());
    setWindowTitle(path);
    isStream_ = false;
    isPicture_ = picture;
    playControl(path);
}

// Streams skip the file checks; streamPath_ is set only after playControl has started the player.
void MainWindow::openStream(const QString& url, int viewFlag) {
    setWindowTitle(shown(url));
    showPlayerView();
    isStream_ = true;
    isPicture_ = false;
    // Announced first: a remembered start mode for streams gives way to the command line's flag.
    emit streamOpened(url);
    if (viewFlag == 1) OnOriginalViewClicked();
    playControl(url);
    streamPath_ = url;
}

// The first argument is not used. Whether the location is a stream is decided by its scheme, not
// by text inside the path.
void MainWindow::OpenFile(const QString&, const QString& path, int viewFlag) {
    if (path.isEmpty()) return;
    const QString location = mediasource::localPathOf(path);
    // A stream by its scheme: "/home/u/http_dl/a.mp4" is a file.
    if (mediasource::isStreamUrl(location)) {
        openStream(location, viewFlag);
        return;
    }
    // The location itself becomes the title of an unsupported-format notice.
    openChosenFile(location, location);
}

void MainWindow::OnOpenUrlActTrigged() {
    Log::Info("titlebar: Open the network streaming interface");
    // Made on first use: start-up does not pay for a dialog most runs never open.
    if (!urlDialog_) urlDialog_ = new OpenUrlDialog(appstartup::DataFolder() + "/url_list.txt", this);
    // The list is reloaded each time the dialog opens.
    urlDialog_->getUrlList();
    const bool accepted = urlDialog_->exec() == QDialog::Accepted;
    if (!accepted) {
        // A cancelled dialog is cleared so that the next opening starts empty.
        urlDialog_->Clear();
        return;
    }
    const QString url = urlDialog_->GetRmtpUrl();
    // An empty address gets a small notice that deletes itself when closed; nothing is opened.
    if (url.isEmpty()) {
        auto* f = new Feedback(this);
        f->setAttribute(Qt::WA_DeleteOnClose);
        f->setFixedSize(400, 200);
        f->SetRightBtnShown(false);
        f->UseDialogType();
        f->SetTitleText("HalvionPlayer");
        showNotice(f, tr("Please enter the correct url."));
        return;
    }
    openStream(url, 0);
}

// A format notice still open is closed first, so that only the latest one shows.
void MainWindow::showUnsupportedNotice(const QString& title) {
    if (unsupported_) unsupported_->close();
    unsupported_ = new Feedback(this);
    unsupported_->setObjectName("UnsupportedNotice");
    unsupported_->setAttribute(Qt::WA_DeleteOnClose);
    unsupported_->setFixedSize(400, 200);
    // A dialog with its OK button, not a pop-up: a pop-up grabs the keyboard and the mouse
    // and, without buttons, could be closed by Return only.
    unsupported_->SetRightBtnShown(false);
    unsupported_->UseDialogType();
    unsupported_->SetTitleText(title);
    showNotice(unsupported_, tr("File format not supported!") + mediaformats::NoticeList());
}

// lastNotice_ and the log get every notice's text; stateJson reports both the text and whether a
// notice is visible.
void MainWindow::showNotice(Feedback* notice, const QString& text) {
    notice->SetText(text);
    lastNotice_ = text;
    Log::Info("NOTICE: %s", utf8(text).constData());
    // The test state says whether a notice shows: it changes when one closes.
    connect(notice, &QDialog::finished, this, &MainWindow::stateChanged, Qt::UniqueConnection);
    // Notices do not block: a signal that closes the program must still reach the event loop.
    // One raised before the window shows (a medium named on the command line) waits for the
    // window, so that it is placed over it.
    if (isVisible())
        notice->show();
    else
        pendingNotices_.append(notice);
    // With automatic answers the notice is accepted and closed on the next pass of the event loop,
    // so no test waits on it.
    if (testhooks::autoAnswer() != testhooks::AutoAnswer::None)
        QTimer::singleShot(0, notice, [notice] { notice->accept(); notice->close(); });
    emit stateChanged();
}

// Modal, unlike showNotice: returns true for the left button (Accepted) and false for the right
// one or when closed. With an automatic answer it returns at once and shows nothing.
bool MainWindow::ask(const QString& text, const QString& left, const QString& right) {
    lastNotice_ = text;
    Log::Info("NOTICE: %s", utf8(text).constData());
    emit stateChanged();
    switch (testhooks::autoAnswer()) {
    case testhooks::AutoAnswer::Left: return true;
    case testhooks::AutoAnswer::Right: return false;
    case testhooks::AutoAnswer::None: break;
    }
    // The question lives on the stack and is destroyed when ask returns.
    Feedback question(this);
    question.setObjectName("Question");
    question.setFixedSize(400, 200);
    question.UseDialogType();
    question.SetTitleText("HalvionPlayer");
    question.SetLeftBtnText(left);
    question.SetRightBtnText(right);
    question.SetText(text);
    // The state is told again once the question shows (inside exec) and once it is answered.
    QTimer::singleShot(0, this, &MainWindow::stateChanged);
    const bool accepted = question.exec() == QDialog::Accepted;
    emit stateChanged();
    return accepted;
}

// Switches the stack to the player view; does nothing when it already shows.
void MainWindow::showPlayerView() {
    if (stack_->currentWidget() == view_) return;
    Log::Debug("Drop Error : drop file to button collapse 1");
    stack_->setCurrentWidget(view_);
    view_->setAcceptDrops(true);
    Log::Debug("Drop Error : drop file to button collapse 2");
}

// ready_ is false while a medium opens; it gates drops on the start page, double clicks to full
// screen and takeReady. stateChanged is emitted only on a real change.
void MainWindow::setReady(bool ready) {
    if (ready_ == ready) return;
    ready_ = ready;
    emit stateChanged();
}

// The one path into playback for files, pictures and streams. It retires the previous medium,
// resets the state and the bar for the new kind, then hands over to startPlayer; an empty path
// only sets ready_ again.
void MainWindow::playControl(const QString& path) {
    if (path.isEmpty()) {
        setReady(true);
        return;
    }
    // A movie left before it loaded is listed without its duration.
    flushListAddition(0);
    // The view mode a flat movie imposed gives way to the user's again.
    if (modeBeforeFlat_) {
        markViewMode(modeBeforeFlat_);
        modeBeforeFlat_ = 0;
    }
    // The new number is given to the view, so that reports of the previous medium carry an old
    // number and the slots drop them.
    ++medium_;
    // The medium being left is stopped and detached now: none of its reports can be taken
    // for the new one's, however long the new one takes to open.
    view_->beginMedium(medium_);
    // Space must not restart a decoder whose pictures would reach a renderer set up for this
    // medium.
    videoPlugin_.reset();
    showConnecting(false);
    stopAutoRotation();
    stopViewSwitching();
    mediumOpen_ = true;
    loaded_ = false;
    metaData_ = PluginMetaData();
    duration_ = 0;
    position_ = 0;
    // playState_ is one of the texts that stateJson reports; pictures go straight to "still".
    playState_ = isPicture_ ? "still" : "opening";
    currentPath_ = path;
    // Cleared while the medium opens; loading, failing, playing or the start page set it again.
    setReady(false);

    ProgressSlider* slider = bar_->slider();
    {
        const QSignalBlocker block(slider);
        slider->setValue(0);
        slider->setPlaybackPosition(0);
    }
    bar_->show();
    bar_->raise();
    // Pictures and streams have no known length: both times read zero and the slider's range is
    // empty.
    if (isPicture_ || isStream_) {
        bar_->currentTime()->setText("00:00:00");
        bar_->totalTime()->setText("00:00:00");
        const QSignalBlocker block(slider);
        slider->setRange(0, 0);
    }
    // Pictures hide every playback control and keep export; streams keep play, time and volume but
    // hide the slider, the total and export; movies show everything.
    if (isPicture_) {
        bar_->playButton()->hide();
        slider->hide();
        bar_->volumeButton()->hide();
        bar_->currentTime()->hide();
        bar_->separator()->hide();
        bar_->totalTime()->hide();
        bar_->exportButton()->setEnabled(true);
    } else if (isStream_) {
        bar_->playButton()->show();
        bar_->currentTime()->show();
        bar_->volumeButton()->show();
        slider->hide();
        bar_->separator()->hide();
        bar_->totalTime()->hide();
        bar_->exportButton()->hide();
        bar_->exportButton()->setEnabled(false);
    } else {
        bar_->playButton()->show();
        slider->show();
        bar_->volumeButton()->show();
        bar_->currentTime()->show();
        bar_->separator()->show();
        bar_->totalTime()->show();
        bar_->exportButton()->show();
        bar_->exportButton()->setEnabled(true);
    }
    // The button shows Play until a prepared or playing report arrives.
    OnSetPlayUISlot(false);
    showPlayerView();
    layoutOverlays();
    updateMenuAvailability();

    // The number of this medium, checked again in startPlayer.
    const quint64 medium = medium_;
    CameraMediaInfo info;
    // Zeroed, so a stream or a movie starts with no camera information; pictures fill it below.
    std::memset(&info, 0, sizeof info);
    if (isStream_) {
        // The engine's one connection is the only one: what the camera tells about itself
        // comes with the opened input (onPlayerLoaded).
        showConnecting(true);
        startPlayer(medium, false, info);
        return;
    }
    // A path that is a folder, or a file gone since it was chosen, fails here with the play-failed
    // notice.
    if (!QFileInfo(path).isFile()) {
        failOpening(QString("no such file"));
        return;
    }
    if (isPicture_) {
        // Picture tags are read from the file's first segments, quickly and without a decoder.
        const bool ok = mediaMetaGetCameraMediaInfo(utf8(path).constData(), &info);
        // Pictures are listed at once with duration 0; the last argument is true on opening, false
        // when files are only added to the list.
        emit listAddition(path, true, 0, true);
        startPlayer(medium, ok, info);
        return;
    }
    // A movie's tags and duration come from the engine once it has opened the file; the play
    // list gets the entry then.
    pendingListPath_ = path;
    startPlayer(medium, false, info);
}

// Emits the waiting entry once; the path is cleared before the signal, so a second call adds
// nothing.
void MainWindow::flushListAddition(qint64 durationMs) {
    if (pendingListPath_.isEmpty()) return;
    const QString path = pendingListPath_;
    pendingListPath_.clear();
    emit listAddition(path, false, durationMs, true);
}

// failureCode_ holds the engine's error only while NoticePlayFailed reads it through failureText,
// then returns to 0 so that later notices do not reuse it.
void MainWindow::failOpening(const QString& cause, int engineError) {
    Log::Error("Cannot play %s: %s", utf8(shown(currentPath_)).constData(), utf8(cause).constData());
    failureCode_ = engineError;
    NoticePlayFailed();
    failureCode_ = 0;
}

// Placing and raising happen only when the label shows; every call republishes the state.
void MainWindow::showConnecting(bool on) {
    if (!connecting_) return;
    connecting_->setVisible(on);
    if (on) {
        layoutOverlays();
        connecting_->raise();
    }
    emit stateChanged();
}

// Drops a start for a medium that is no longer the current one or was closed meanwhile.
void MainWindow::startPlayer(quint64 medium, bool infoOk, const CameraMediaInfo& info) {
    if (medium != medium_ || !mediumOpen_) return;  // another medium was opened meanwhile
    cameraInfo_ = info;
    // Without valid information the stored camera data is all zero, so calibration() and the
    // device model are empty.
    if (!infoOk) std::memset(&cameraInfo_, 0, sizeof cameraInfo_);
    // The kind comes from the address or the content, never from the lookup: a stream and a
    // movie are videos, a JPEG (.jpg or .jpeg) is a picture.
    const int32_t type = isPicture_ ? PanoImageType_SPHERE : PanoImageType_VIDEO;
    // Device model 0 when the picture's tags could not be read.
    deviceModel_ = infoOk ? mediaMetaDeviceModelForCameraId(info.cameraId) : 0;
    const QString calibration = infoOk ? QString::fromUtf8(info.calibration) : QString();
    Log::Debug(" MainWindow::playControl calibration:%s", utf8(calibration).constData());

    PanoramaData data;
    data.image.type = type;
    data.image.urls = {utf8(currentPath_).toStdString()};
    data.image.calibration = calibration.toStdString();
    data.image.modelCode = deviceModel_;
    // Starting camera per mode: 60 degrees by default, 65 for curved, 113 for fisheye, and 120
    // looking straight down (vlookat -90) for little planet.
    data.view.hlookat = 0;
    data.view.vlookat = 0;
    data.view.perspectiveFov = 60;
    data.view.perspectiveFovMin = 50;
    data.view.perspectiveFovMax = 130;
    if (viewMode_ == VIEWMODE_CURVE) data.view.perspectiveFov = 65;
    if (viewMode_ == VIEWMODE_LITTLEPLANET) {
        data.view.perspectiveFov = 120;
        data.view.vlookat = -90;
    }
    if (viewMode_ == VIEWMODE_FISHEYE) data.view.perspectiveFov = 113;
    data.view.viewMode = viewMode_;

    std::vector<PlayerOption> options;
    // The decoder choice from the Decode settings is always passed; RTSP additionally goes over
    // TCP.
    options.emplace_back(kOptionHwDecoder, decodeset::PlayerOptionValue(decoderWord_).toStdString(),
                         PlayerOptionType_CODEC);
    if (mediasource::isRtspUrl(currentPath_)) options.emplace_back("rtsp_transport", "tcp", PlayerOptionType_FORMAT);
    // A seek lands on the asked position, not on the key frame before it (which may lie
    // seconds behind, so that a step forward would go backwards).
    if (!isStream_ && !isPicture_) options.emplace_back("enable-accurate-seek", "1", PlayerOptionType_PLAYER);
    // Kept before the plug-in check below, so they describe this attempt even when it fails here.
    lastData_ = data;
    lastOptions_ = options;

    // A build without the plug-in for this kind fails at once with a logged cause and the
    // play-failed notice.
    if (!player()->hasPluginFactory(type)) {
        failOpening(type == PanoImageType_VIDEO ? QString("this build has no video plug-in")
                                                : QString("this build has no picture plug-in"));
        return;
    }
    Log::Debug(" panoPlayer->play ****** pre");
    player()->play(data, options);
    Log::Debug(" panoPlayer->play ****** next");
    emit stateChanged();
}

// ---- player reports (GUI thread; each arrived through one queued hop)

void MainWindow::onPlayerStatus(int status, QString message, quint64 medium) {
    // A report from a retired medium carries an older number and is ignored.
    if (medium != medium_) return;  // late news about an earlier medium
    // The movie's controls go to its plug-in from its first report on: a short clip may end
    // before any "playing" report reaches the window.
    if (!isPicture_ && !videoPlugin_ &&
        (status == PanoPluginStatus_PREPARED || status == PanoPluginStatus_PLAYING || status == PanoPluginStatus_FINISH)) {
        std::shared_ptr<Plugin> plugin = player()->getPlugin();
        if (plugin && plugin->getDescription() == kVideoPluginName) videoPlugin_ = plugin;
    }
    switch (status) {
    case PanoPluginStatus_PREPARED:
        qDebug("PanoPluginStatus_PREPARED");
        showConnecting(false);
        setReady(true);
        if (!isPicture_) {
            OnSetPlayUISlot(true);
            if (videoPlugin_) videoPlugin_->setVolume(float(volumePopup_->slider()->value()));
        }
        break;
    case PanoPluginStatus_PLAYING: {
        showConnecting(false);
        setReady(true);
        if (!isPicture_) {
            playState_ = "playing";
            OnSetPlayUISlot(true);
            // A muted window starts playing at volume 0; otherwise the volume slider's value
            // applies.
            if (videoPlugin_) videoPlugin_->setVolume(muted_ ? 0.f : float(volumePopup_->slider()->value()));
        }
        break;
    }
    case PanoPluginStatus_PAUSE:
        if (!isPicture_) playState_ = "paused";
        OnSetPlayUISlot(false);
        Log::Debug("PanoPluginStatus_PAUSE");
        break;
    case PanoPluginStatus_STOP:
        if (!isPicture_) playState_ = "stopped";
        OnSetPlayUISlot(false);
        break;
    case PanoPluginStatus_FINISH: {
        playState_ = "finished";
        // No duration means a live stream: its end shows "The stream has ended" and, once that
        // notice closes, the start page.
        if (isStream_ && duration_ <= 0) {
            // A live stream (one without a duration) that ends has ended; there is nothing to
            // replay. A stream with a duration (a movie over HTTP, a finished playlist) replays.
            Log::Info("The stream %s has ended", utf8(shown(currentPath_)).constData());
            OnSetPlayUISlot(false);
            NoticeStreamEnded();
            break;
        }
        // Replays from the start.
        OnSetPlayUISlot(false);
        // The handle and the time go back to 0 without a seek; with loop_ set, the play button's
        // path starts the movie again.
        const QSignalBlocker block(bar_->slider());
        bar_->slider()->setValue(0);
        bar_->slider()->setPlaybackPosition(0);
        bar_->currentTime()->setText("00:00:00");
        position_ = 0;
        if (loop_) playBtnClicked();
        break;
    }
    case PanoPluginStatus_HW_TO_AVCODEC: Log::Debug("PanoPluginStatus_HW_TO_AVCODEC"); break;
    case PanoPluginStatus_ERROR: {
        Log::Debug("PanoPluginStatus_ERROR");
        // Codes come from messages of the form "error=<code>"; any other message gives 0.
        const int code = engineErrorOf(message);
        // A live stream whose input ends after it played has ended, not failed: an RTMP
        // server that finishes its stream simply closes the connection, which reads as an
        // I/O error.
        const bool ended = code == AVERROR_EOF || code == AVERROR(EIO) || code == AVERROR(ECONNRESET) ||
                           code == AVERROR(EPIPE);
        // An end-like error counts as the stream's end only for a live stream that got past
        // "opening". A stream failing with EIO while still opening gets the play-failed notice
        // with "The host is unknown or cannot be reached."
        if (isStream_ && duration_ <= 0 && ended && playState_ != "opening") {
            Log::Info("The stream %s has ended (%d)", utf8(shown(currentPath_)).constData(), code);
            playState_ = "finished";
            NoticeStreamEnded();
            break;
        }
        QString cause = message.isEmpty() ? QString("the player reported an error")
                                          : QString("the player reported: %1").arg(message);
        // A parsed code replaces the raw message in the log with the code and FFmpeg's own text
        // for it.
        if (code) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {0};
            av_strerror(code, text, sizeof text);
            cause = QString("the engine reported error %1 (%2)").arg(code).arg(QString::fromUtf8(text));
        }
        failOpening(cause, code);
        break;
    }
    default: Log::Debug("%s", statusName(status)); break;
    }
    emit stateChanged();
}

// Runs once the engine has opened the input: records its metadata, hands the plug-in to the sound
// track menu and starts the play settings.
void MainWindow::onPlayerLoaded(quint64 medium) {
    if (medium != medium_) return;
    qDebug("onPanoPlayerLoaded");
    Log::Debug("Player Play End ");
    loaded_ = true;
    setReady(true);
    std::shared_ptr<Plugin> plugin = player()->getPlugin();
    std::vector<PluginMetaData> metas;
    if (plugin) metas = plugin->getPluginMetaDatas();
    // Only the first metadata entry is used; without any, the metadata stays default.
    metaData_ = metas.empty() ? PluginMetaData() : metas.front();
    // Pictures get no plug-in in the sound track menu.
    soundTrackMenu_->setPlugin(isPicture_ ? nullptr : plugin);
    if (!isPicture_) {
        // A movie's or stream's camera, as the engine read it from the opened input.
        std::memset(&cameraInfo_, 0, sizeof cameraInfo_);
        cameraInfo_.mediaType = MEDIA_TYPE_MOVIE;
        cameraInfo_.width = metaData_.width;
        cameraInfo_.height = metaData_.height;
        // cameraInfo_ keeps the duration at a thousand times the value the play list gets here;
        // OnAddFilesToPlayList divides the file's duration by 1000 for the same list.
        cameraInfo_.duration = metaData_.duration * 1000;
        cameraInfo_.cameraId = metaData_.cameraId;
        // snprintf cuts the texts to the arrays' sizes and always ends them with a terminator.
        std::snprintf(cameraInfo_.calibration, sizeof cameraInfo_.calibration, "%s", metaData_.calibration.c_str());
        std::snprintf(cameraInfo_.serialNumber, sizeof cameraInfo_.serialNumber, "%s", metaData_.serialNumber.c_str());
        deviceModel_ = metaData_.modelCode;
        Log::Debug(" MainWindow camera from the opened input: calibration:%s model:%d",
                   metaData_.calibration.c_str(), deviceModel_);
        flushListAddition(metaData_.duration);
        // Switching to the original view through markViewMode changes the controls without an
        // animation; modeBeforeFlat_ keeps the user's mode for playControl to restore.
        if (metaData_.flat && viewMode_ != VIEWMODE_ORIGINAL) {
            // Not a panorama: the player shows it flat and upright, as recorded; the controls
            // say so, and the next medium gets the user's mode back.
            Log::Info("Not 360-degree media: shown as recorded (turned %d degrees)", metaData_.rotation);
            const int before = viewMode_;
            markViewMode(VIEWMODE_ORIGINAL);
            modeBeforeFlat_ = before;
        }
    }
    // A flat movie is neither turned nor switched to spherical views.
    if ((metaData_.width != 0 || metaData_.height != 0) && !(metaData_.flat && !isPicture_)) {
        if (rotationFlag_) startAutoRotation(); else stopAutoRotation();
        if (modeFlag_) startViewSwitching(); else stopViewSwitching();
    }
    updateMenuAvailability();
    emit stateChanged();
}

// Only sets ready_ again; it shows no notice.
void MainWindow::onPlayerError(quint64 medium) {
    if (medium != medium_) return;
    Log::Debug("Player Play Error ");
    setReady(true);
}

// Length first, so that the slider's range already covers the position set next.
void MainWindow::onPlayerProgress(qint64 position, qint64 duration, quint64 medium) {
    if (medium != medium_) return;
    videoLengthChanged(long(duration));
    videoProgressed(long(position));
    emit stateChanged();
}

// A zero or negative duration is ignored: live streams keep duration_ at 0, which the finish and
// error branches read as live.
void MainWindow::videoLengthChanged(long duration) {
    if (duration <= 0) return;
    duration_ = duration;
    bar_->totalTime()->setText(videoLenToString(duration));
    // A new range is no seek.
    const QSignalBlocker block(bar_->slider());
    // The slider holds int values, so longer durations are clamped to INT32_MAX.
    bar_->slider()->setRange(0, int(std::min<long>(duration, INT32_MAX)));
}

void MainWindow::videoProgressed(long position) {
    // For a picture no position is stored and the time label is left as it is.
    if (isPicture_) {
        if (videoPlugin_) videoPlugin_->pause();
        return;
    }
    position_ = position;
    bar_->currentTime()->setText(videoLenToString(position));
    ProgressSlider* slider = bar_->slider();
    // While the user holds the handle it is not pulled back to the playing position; the label
    // still follows.
    if (!slider->isSliderDown()) {
        const QSignalBlocker block(slider);
        slider->setValue(int(position));
        slider->setPlaybackPosition(position);
    }
}

// Hours, minutes and seconds, two digits each: 3725000 ms gives "01:02:05". Negative values count
// as 0.
QString MainWindow::videoLenToString(long ms) {
    const QTime t = QTime(0, 0, 0).addMSecs(int(std::max<long>(ms, 0)));
    auto two = [](int v) { return v > 9 ? QString::asprintf("%2d", v) : QString::asprintf("0%d", v); };
    return two(t.hour()) + ":" + two(t.minute()) + ":" + two(t.second());
}

// Sets the button's icon and tooltip to match the state, and enables the slider.
void MainWindow::OnSetPlayUISlot(bool playing) {
    bar_->playButton()->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    bar_->playButton()->setToolTip(playing ? tr("Pause") : tr("Play"));
    bar_->slider()->setEnabled(true);
}

// Only the user's moves of the slider seek; the window moves it with its signals blocked.
void MainWindow::videoProgressSliderMoved(int value) {
    // Movies only: pictures and streams have no seekable slider, and nothing seeks before the
    // plug-in is known.
    if (!videoPlugin_ || isPicture_ || isStream_) return;
    seekTo(value);
}

// The handle, the stored position and the time label go to the target at once (also while
// paused, when no progress report follows until the picture has been replaced).
void MainWindow::seekTo(long target) {
    ProgressSlider* slider = bar_->slider();
    slider->setPlaybackPosition(target);
    {
        const QSignalBlocker block(slider);
        slider->setValue(int(target));
    }
    position_ = target;
    bar_->currentTime()->setText(videoLenToString(target));
    videoPlugin_->seekTo(target);
    emit stateChanged();
}

// ---- playback control

bool MainWindow::IsPause() const { return !videoPlugin_ || !videoPlugin_->isPlaying(); }
bool MainWindow::IsStop() const { return IsPause(); }

// Pausing also stops rotation and view switching and silences the plug-in; starting restarts only
// what is not already running and restores the volume (0 when muted).
void MainWindow::playBtnClicked() {
    if (!videoPlugin_) return;
    if (videoPlugin_->isPlaying()) {
        stopAutoRotation();
        stopViewSwitching();
        videoPlugin_->setVolume(0);
        videoPlugin_->pause();
    } else {
        const bool flat = metaData_.flat && !isPicture_;
        // The checks keep a running view-switching timer from restarting its interval.
        if (!rotationActive_ && rotationFlag_ && !flat) startAutoRotation();
        if (!switchingActive_ && modeFlag_ && !flat) startViewSwitching();
        videoPlugin_->setVolume(muted_ ? 0.f : float(volumePopup_->slider()->value()));
        videoPlugin_->start();
    }
}

// Needs the player view; the speed and pause come from the constants at the top.
void MainWindow::startAutoRotation() {
    player()->setautoplay(true);
    player()->autoplayhlookat(kAutoplaySpeed);
    player()->setpausetime(kAutoplayPause);
    rotationActive_ = true;
}

void MainWindow::stopAutoRotation() {
    // Only a rotation this window started is stopped in the player, so the call on every new
    // medium leaves an idle player alone.
    if (rotationActive_) player()->setautoplay(false);
    rotationActive_ = false;
}

void MainWindow::startViewSwitching() {
    viewSwitchTimer_.start();
    switchingActive_ = true;
}

void MainWindow::stopViewSwitching() {
    viewSwitchTimer_.stop();
    switchingActive_ = false;
}

// Only stores the flags; setPlaySet or the next loaded medium applies them.
void MainWindow::setPlaySetFlags(bool rotation, bool mode) {
    rotationFlag_ = rotation;
    modeFlag_ = mode;
}

// Flat movies never rotate or cycle views, whatever the flags say.
void MainWindow::setPlaySet() {
    // Without a loaded medium the flags wait for the next one.
    if (!mediumOpen_ || !loaded_) return;
    const bool flat = metaData_.flat && !isPicture_;
    if (rotationFlag_ && !flat) startAutoRotation(); else stopAutoRotation();
    if (modeFlag_ && !flat) startViewSwitching(); else stopViewSwitching();
}

// Each tick moves to the next mode: perspective, curved, fisheye, little planet, then perspective
// again. From the original view or any other mode it does nothing.
void MainWindow::OnAutomaticTypeSlot() {
    switch (viewMode_) {
    case VIEWMODE_PERSPECTIVE: OnCurvedViewClicked(); break;
    case VIEWMODE_CURVE: OnFisheyeViewClicked(); break;
    case VIEWMODE_FISHEYE: OnLittlePlanetViewClicked(); break;
    case VIEWMODE_LITTLEPLANET: OnPersViewClicked(); break;
    default: break;
    }
}

// Same mode, or a mode markViewMode rejects, changes nothing; otherwise the player animates to the
// new mode.
void MainWindow::applyViewMode(int mode) {
    if (mode == viewMode_) return;
    if (!markViewMode(mode)) return;
    // The user's choice: a flat movie's own mode is no longer to be undone.
    modeBeforeFlat_ = 0;
    player()->setAnimationViewMode(mode, kAnimationSeconds, kAnimationEase);
    emit stateChanged();
}

// Updates the bar's checked action and the projection button's label and stores the mode, without
// telling the player. names is indexed by the mode constant itself, and its texts are translated
// in BottomBar's context.
bool MainWindow::markViewMode(int mode) {
    const char* names[] = {"", "General", "Fisheye", "", "", "Panoramic", "", "Little planet", "Curved"};
    switch (mode) {
    case VIEWMODE_PERSPECTIVE: bar_->SetPanoActionClicked(); break;
    case VIEWMODE_FISHEYE: bar_->SetFisheyeActionClicked(); break;
    case VIEWMODE_ORIGINAL: bar_->SetPanoramicActionClicked(); break;
    case VIEWMODE_LITTLEPLANET: bar_->SetLittlePlanetActionClicked(); break;
    case VIEWMODE_CURVE: bar_->SetCurvedActionClicked(); break;
    // Any mode not listed is rejected and viewMode_ stays as it was.
    default: return false;
    }
    bar_->projectionButton()->setText(BottomBar::tr(names[mode]));
    viewMode_ = mode;
    return true;
}

void MainWindow::OnPersViewClicked() { applyViewMode(VIEWMODE_PERSPECTIVE); }
void MainWindow::OnFisheyeViewClicked() { applyViewMode(VIEWMODE_FISHEYE); }
void MainWindow::OnOriginalViewClicked() { applyViewMode(VIEWMODE_ORIGINAL); }
void MainWindow::OnLittlePlanetViewClicked() { applyViewMode(VIEWMODE_LITTLEPLANET); }
void MainWindow::OnCurvedViewClicked() { applyViewMode(VIEWMODE_CURVE); }

// ---- volume

void MainWindow::updateVolumeUi() {
    const QStyle::StandardPixmap icon = muted_ ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume;
    volumePopup_->muteButton()->setIcon(style()->standardIcon(icon));
    volumePopup_->muteButton()->setToolTip(muted_ ? tr("Unmute") : tr("Mute"));
    bar_->volumeButton()->setIcon(style()->standardIcon(icon));
    bar_->volumeButton()->setToolTip(tr("Volume"));
    volumePopup_->slider()->setToolTip(QString::number(int(volume_)));
}

// Called on every change of the volume slider; a value of 0 counts as muted.
void MainWindow::setVolume(int value) {
    volume_ = value;
    muted_ = value == 0;
    if (videoPlugin_) videoPlugin_->setVolume(float(value));
    updateVolumeUi();
    emit stateChanged();
}

// Muting stores the slider's value and moves the slider to 0, which through setVolume sets muted_.
// Unmuting moves it back: at 40, mute stores 40 and unmute returns the slider to 40.
void MainWindow::onVolumeBtnClicked() {
    ProgressSlider* slider = volumePopup_->slider();
    if (muted_) {
        slider->setValue(int(mutedVolume_));
        if (videoPlugin_) videoPlugin_->setVolume(float(mutedVolume_));
    } else {
        mutedVolume_ = slider->value();
        slider->setValue(0);
        if (videoPlugin_) videoPlugin_->setVolume(0);
    }
}

// Steps from 0 when muted: at 98 the result is 100 (103 clamped); muted, it is 5. The slider's
// change goes through setVolume.
void MainWindow::AddVolumeSlot() {
    const int value = std::min(100, (muted_ ? 0 : int(volume_)) + kVolumeStep);
    volumePopup_->slider()->setValue(value);
    volumePopup_->slider()->setToolTip(QString::number(value));
}

// Clamped at 0: at 3 the result is 0, which setVolume treats as muted.
void MainWindow::SubVolumeSlot() {
    const int value = std::max(0, int(volume_) - kVolumeStep);
    volumePopup_->slider()->setValue(value);
    volumePopup_->slider()->setToolTip(QString::number(value));
}

// ---- keys, drops, double click

void MainWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space: playBtnClicked(); break;
    case Qt::Key_Escape: QuitFullScreen(); break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        if (isPicture_ || isStream_ || !videoPlugin_) break;
        // Steps from the handle's target rather than position_, so repeated presses add up before
        // the next progress report.
        long target = bar_->slider()->playbackPosition() + (event->key() == Qt::Key_Left ? -kSeekStepMs : kSeekStepMs);
        // Clamped to the movie: at 3000 ms Left gives -2000, clamped to 0; at 58000 of 60000 Right
        // gives 63000, clamped to 60000.
        seekTo(std::max(0L, std::min(target, duration_)));
        break;
    }
    case Qt::Key_Up: AddVolumeSlot(); break;
    case Qt::Key_Down: SubVolumeSlot(); break;
    default: FramelessWidget::keyPressEvent(event); return;
    }
    emit stateChanged();
}

// Drags onto the window are accepted only with exactly one URL.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && event->mimeData()->urls().size() == 1) event->acceptProposedAction();
}

// The last URL is taken. A URL that is no local file gives an empty path, which openChosenFile
// reports as a missing file.
void MainWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) return;
    const QString path = QDir::toNativeSeparators(urls.last().toLocalFile());
    Log::Debug("Drop : playing drop file %s", utf8(path).constData());
    Log::Debug("drop the invocation path: %s", utf8(path).constData());
    event->acceptProposedAction();
    openChosenFile(path, "HalvionPlayer");
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == startPage_) {
        // Unlike the window, the start page accepts a drag with any number of URLs; the drop uses
        // the last one.
        if (event->type() == QEvent::DragEnter) {
            auto* e = static_cast<QDragEnterEvent*>(event);
            if (e->mimeData()->hasUrls()) e->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* e = static_cast<QDropEvent*>(event);
            Log::Debug("Player Play Start ");
            e->acceptProposedAction();
            // While a medium is opening, a drop is swallowed and nothing opens.
            if (!ready_ || e->mimeData()->urls().isEmpty()) return true;
            // Cleared before the type check, so a second drop during the opening is swallowed; the
            // unsupported branch sets it again.
            setReady(false);
            const QString path = QDir::toNativeSeparators(e->mimeData()->urls().last().toLocalFile());
            Log::Debug("Drop : drop file to button start %s", utf8(path).constData());
            bool picture = false;
            if (mediasource::checkFileType(path, picture)) {
                Log::Debug("Init drop the invocation path: %s", utf8(path).constData());
                openChosenFile(path, "HalvionPlayer");
            } else {
                Log::Error("Cannot open %s: %s", utf8(path).constData(),
                           QFileInfo::exists(path) ? "not a supported movie or picture" : "no such file");
                showUnsupportedNotice("HalvionPlayer");
                setReady(true);
            }
            return true;
        }
    } else if (watched == view_) {
        // A double click on the view toggles full screen only when ready; it is consumed either
        // way.
        if (event->type() == QEvent::MouseButtonDblClick) {
            if (ready_) setFullscreen();
            return true;
        }
    } else if (isFrameless() && watched == menuBar()) {
        // Without a frame the menu bar moves the window.
        static QPoint offset;
        auto* me = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton &&
            !menuBar()->actionAt(me->pos())) {
            offset = me->globalPos() - frameGeometry().topLeft();
        } else if (event->type() == QEvent::MouseMove && (me->buttons() & Qt::LeftButton) && !offset.isNull()) {
            move(me->globalPos() - offset);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            offset = QPoint();
        }
    }
    // Menu bar events go on to the base class afterwards, so its menus keep working.
    return FramelessWidget::eventFilter(watched, event);
}

// ---- start page, failure, closing

QString MainWindow::failureCause(int code) {
    switch (code) {
    case AVERROR_HTTP_NOT_FOUND: return tr("The server has no such stream or file (404 not found).");
    case AVERROR(ENOENT): return tr("The file or stream was not found.");
    case AVERROR_HTTP_UNAUTHORIZED:
    case AVERROR_HTTP_FORBIDDEN: return tr("The server refused access (401/403).");
    case AVERROR(ECONNREFUSED): return tr("The server refused the connection.");
    case AVERROR(ECONNRESET): return tr("The server closed the connection.");
    case AVERROR(ETIMEDOUT): return tr("The connection timed out.");
    // FFmpeg's network protocols say EIO when the host name cannot be resolved.
    case AVERROR(EIO): return tr("The host is unknown or cannot be reached.");
    case AVERROR(EHOSTUNREACH):
    case AVERROR(ENETUNREACH): return tr("The host cannot be reached.");
    case AVERROR_INVALIDDATA:
    case AVERROR_PROTOCOL_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND: return tr("The format or protocol is not supported.");
    default: return QString();
    }
}

// "error=-5" gives -5; "error=abc", or a message without the prefix, gives 0.
int MainWindow::engineErrorOf(const QString& message) {
    // The video plug-in's form: "error=<FFmpeg error code>".
    if (!message.startsWith("error=")) return 0;
    bool ok = false;
    const int code = message.mid(6).toInt(&ok);
    return ok ? code : 0;
}

// The headline depends on the kind of medium (file, RTSP, other stream); a known cause goes on a
// second line.
QString MainWindow::failureText(int code) const {
    QString text;
    if (!isStream_)
        text = tr("Play failed! Please check the format of the video or image.");
    else if (mediasource::isRtspUrl(currentPath_))
        text = tr("Play failed! Cannot read media data from RTSP url.");
    else
        text = tr("Play failed! Cannot read media data from RTMP/FLV/HLS url.");
    const QString cause = failureCause(code);
    return cause.isEmpty() ? text : text + "\n" + cause;
}

// failureCode_ is nonzero only when called from failOpening.
void MainWindow::NoticePlayFailed() { showEndNotice(failureText(failureCode_)); }

void MainWindow::NoticeStreamEnded() { showEndNotice(tr("The stream has ended.")); }

// One end notice at a time: while notice_ is set, later failures and ends show nothing. Closing it
// returns to the start page through OnDeleteCurrentPlay.
void MainWindow::showEndNotice(const QString& text) {
    if (notice_) return;
    showConnecting(false);
    notice_ = new Feedback(this);
    notice_->setAttribute(Qt::WA_DeleteOnClose);
    notice_->setObjectName("PlayFailedNotice");
    notice_->setFixedSize(400, 200);
    notice_->SetRightBtnShown(false);
    notice_->UseDialogType();
    notice_->SetTitleText("HalvionPlayer");
    connect(notice_, &QDialog::finished, this, [this] {
        setReady(true);
        view_->setMouseTracking(false);
        OnDeleteCurrentPlay();
    });
    showNotice(notice_, text);
}

// Retires the medium as playControl does (new number, flushed list entry) and then resets
// everything to the start page, so that late reports of the stopped medium are dropped.
void MainWindow::OnDeleteCurrentPlay() {
    if (videoPlugin_) videoPlugin_->stop();
    videoPlugin_.reset();
    stopAutoRotation();
    stopViewSwitching();
    // Nothing the stopped medium still reports may reach the start page.
    flushListAddition(0);
    ++medium_;
    view_->beginMedium(medium_);
    showConnecting(false);
    mediumOpen_ = false;
    loaded_ = false;
    isPicture_ = isStream_ = false;
    playState_ = "none";
    duration_ = position_ = 0;
    currentPath_.clear();
    bar_->totalTime()->setText("00:00:00");
    bar_->hide();
    volumePopup_->hide();
    sliderTime_->hide();
    setWindowTitle(QString());
    stack_->setCurrentWidget(startPage_);
    startPage_->setAcceptDrops(true);
    central_->setAcceptDrops(true);
    setReady(true);
    updateMenuAvailability();
    emit stateChanged();
}

// Test-and-clear of ready_: false when busy; otherwise the caller owns the window's ready state
// until something sets it again.
bool MainWindow::takeReady() {
    if (!ready_) return false;
    setReady(false);
    return true;
}

// Empty when no medium is open; for a movie it is what the opened input reported.
QString MainWindow::calibration() const {
    return mediumOpen_ ? QString::fromUtf8(cameraInfo_.calibration) : QString();
}

// Either hook may be empty: the close paths check both before calling them.
void MainWindow::setExportHooks(std::function<bool()> running, std::function<void()> stop) {
    exportRunning_ = std::move(running);
    stopExport_ = std::move(stop);
}

// Asks at most once per run while an export runs; closeAnswered_ then lets closeEvent go through
// without asking again.
void MainWindow::OnCloseBtnClicked() {
    if (exportRunning_ && exportRunning_() && !closeAnswered_) {
        if (!ask(tr("Exporting now, closing HalvionPlayer will stop the export."), tr("Close"), tr("Cancel"))) return;
        closeAnswered_ = true;
        if (stopExport_) stopExport_();
    }
    close();
}

// The same question as OnCloseBtnClicked; a refusal keeps the window open. Listeners get closing
// before the movie is stopped.
void MainWindow::closeEvent(QCloseEvent* event) {
    // Asked once: the title bar's close button may have asked already.
    if (exportRunning_ && exportRunning_() && !closeAnswered_) {
        if (!ask(tr("Exporting now, closing HalvionPlayer will stop the export."), tr("Close"), tr("Cancel"))) {
            event->ignore();
            return;
        }
        closeAnswered_ = true;
        if (stopExport_) stopExport_();
    }
    emit closing();
    if (!isPicture_ && videoPlugin_) videoPlugin_->stop();
    sliderTime_->hide();
    volumePopup_->hide();
    Log::Debug("Close : save file list,quit App.");
    event->accept();
}

// Writes the marker file with an empty program and no arguments.
void MainWindow::InstallFirstStart() {
    // No first-start program exists on this platform; the marker is kept for the settings
    // that read it.
    appstartup::FirstStart(appstartup::DataFolder() + "/Install_FirstStart.txt", QString(), {});
}

// ---- frame, full screen, overlays

void MainWindow::setFullscreen() {
    if (fullScreen_) {
        Log::Debug("UI : Quit Fullscreen.");
        fullScreen_ = false;
        maximized_ = false;
        bar_->fullScreenButton()->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
        bar_->fullScreenButton()->setToolTip(tr("Fullscreen"));
        menuBar()->show();
        showNormal();
        panelToggle_->show();
    } else {
        Log::Debug("UI : Open Fullscreen.");
        fullScreen_ = true;
        maximized_ = true;
        bar_->setFocusPolicy(Qt::StrongFocus);
        bar_->fullScreenButton()->setIcon(style()->standardIcon(QStyle::SP_TitleBarNormalButton));
        bar_->fullScreenButton()->setToolTip(tr("Exit fullscreen"));
        menuBar()->hide();
        showFullScreen();
        panelOpen_ = false;
        panel_->hide();
        panelToggle_->hide();
    }
    layoutOverlays();
    setFocus();
    emit stateChanged();
}

void MainWindow::QuitFullScreen() {
    if (fullScreen_) setFullscreen();
}

// From full screen this only leaves full screen; otherwise it toggles between maximised and
// normal.
void MainWindow::setMaximize() {
    if (fullScreen_) {
        setFullscreen();
    } else if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
        if (mediumOpen_) bar_->show();
    }
}

// Places every overlay from the window's size. At a width of 1100 the open panel starts at x 798
// and the bar is 796 wide; closed, the panel keeps 2 pixels inside at x 1098 and the bar is 1096
// wide.
void MainWindow::layoutOverlays() {
    if (!bar_) return;
    const int w = width(), h = height();
    // Overlays start below the menu bar only when it is visible and the window is not full screen.
    const int top = fullScreen_ || !menuBar()->isVisible() ? 0 : menuBar()->height();
    const int panelHeight = h - top - 1;
    panel_->setGeometry(panelOpen_ ? w - kPanelWidth - 2 : w - 2, top, kPanelWidth, panelHeight);
    // The toggle hangs on the panel's left edge, centred vertically.
    panelToggle_->move(panel_->x() - panelToggle_->width(), top + (panelHeight - panelToggle_->height()) / 2);
    // The bar stays inside the window with the panel open; it only gets narrower.
    const int barWidth = std::max(0, (panelOpen_ ? w - kPanelWidth - 4 : w - 4));
    bar_->setGeometry(kBarMargin, h - BottomBar::kHeight - kBarMargin, barWidth, BottomBar::kHeight);
    // Never shows the bar: it is hidden without an open medium or when the start page shows.
    if (!mediumOpen_ || stack_->currentWidget() != view_) bar_->hide();
    if (connecting_) {
        connecting_->adjustSize();
        connecting_->move((w - connecting_->width()) / 2, top + (h - top - connecting_->height()) / 2);
        connecting_->raise();
    }
    // Stacking from bottom to top: connecting label, bar, panel, toggle.
    bar_->raise();
    panel_->raise();
    panelToggle_->raise();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    FramelessWidget::resizeEvent(event);
    layoutOverlays();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    FramelessWidget::moveEvent(event);
    layoutOverlays();
    // Pop-ups placed in screen coordinates do not follow the window: put them away.
    sliderTime_->hide();
    tipShownMark_ = false;
}

// The widget is reparented into the panel's layout; a null widget is ignored.
void MainWindow::setPlayListPanel(QWidget* panel) {
    if (!panel) return;
    panel->setParent(panel_);
    panel_->layout()->addWidget(panel);
    panel->show();
}

// Goes through the toggle's click, so the slide runs as on a user's click.
void MainWindow::OnListEmptyHide() {
    if (panelOpen_) panelToggle_->click();
}

// Streams go through openStream; everything else opens without the type check deciding, only the
// picture flag comes from it. The second argument is not used.
void MainWindow::OnPlayListDoubleClicked(const QString& path, int) {
    if (path.isEmpty()) return;
    if (mediasource::isStreamUrl(path)) {
        openStream(path, 0);
        return;
    }
    bool picture = false;
    mediasource::checkFileType(path, picture);
    showPlayerView();
    setWindowTitle(path);
    if (panelOpen_) OnPlayListBtnClicked();
    isStream_ = false;
    isPicture_ = picture;
    playControl(path);
}

void MainWindow::OnAddFileToListBtnClicked() {
    const QStringList files = QFileDialog::getOpenFileNames(this, tr("Browse"), QDir::currentPath(),
                                                            mediaformats::DialogFilter());
    if (files.isEmpty()) return;
    // The next Browse dialog opens in the folder of the first chosen file.
    QDir::setCurrent(QFileInfo(files.first()).absolutePath());
    OnAddFilesToPlayList(files);
}

// Unsupported files are skipped silently. The duration comes from the file's tags divided by 1000
// (12345678 gives 12345); without one it is 0.
void MainWindow::OnAddFilesToPlayList(const QStringList& paths) {
    for (const QString& raw : paths) {
        const QString path = QDir::toNativeSeparators(raw);
        bool picture = false;
        if (!mediasource::checkFileType(path, picture)) continue;
        CameraMediaInfo info;
        std::memset(&info, 0, sizeof info);
        mediaMetaGetCameraMediaInfo(utf8(path).constData(), &info);
        emit listAddition(path, picture, info.duration > 0 ? qint64(info.duration / 1000) : 0, false);
    }
}

// Flips the flag only; the layout follows about 10 ms later in SlotPlayList.
void MainWindow::OnPlayListBtnClicked() {
    panelOpen_ = !panelOpen_;
    slideTimer_.start();
}

// Opening shows the panel before it is placed; closing hides it after, so the toggle moves with it
// either way.
void MainWindow::SlotPlayList() {
    slideTimer_.stop();
    if (panelOpen_) panel_->show();
    layoutOverlays();
    if (!panelOpen_) panel_->hide();
    emit stateChanged();
}

// The menu pops up centred over the projection button, with its bottom edge at the bar's top.
void MainWindow::ShowViewMenu() {
    BottomMenu* menu = bar_->menu();
    QToolButton* button = bar_->projectionButton();
    const QPoint buttonTop = button->mapToGlobal(QPoint(button->width() / 2, 0));
    const QPoint barTop = bar_->mapToGlobal(QPoint(0, 0));
    menu->popup(QPoint(buttonTop.x() - menu->width() / 2, barTop.y() - menu->height()));
}

// Same placement as the view menu; the pop-up takes focus.
void MainWindow::showSetVolumeUi() {
    QToolButton* button = bar_->volumeButton();
    const QPoint buttonTop = button->mapToGlobal(QPoint(button->width() / 2, 0));
    const QPoint barTop = bar_->mapToGlobal(QPoint(0, 0));
    volumePopup_->move(buttonTop.x() - volumePopup_->width() / 2, barTop.y() - volumePopup_->height());
    volumePopup_->show();
    volumePopup_->setFocus();
}

// Places a time tip over the slider at the given fraction. With a duration of 90000 ms and 0.5 the
// text "00:00:45" loses its zero hours and shows "00:45".
void MainWindow::videoSliderPercentSlot(double percent, bool visible) {
    if (!visible) {
        if (sliderTime_->isVisible()) sliderTime_->hide();
        tipShownMark_ = false;
        return;
    }
    QString text = videoLenToString(long(double(duration_) * percent));
    if (text.startsWith("00")) text = text.mid(3);
    ProgressSlider* slider = bar_->slider();
    // Placed from the slider's own screen position, so it follows the window wherever it is.
    const int x = int(ProgressSlider::kInset + (slider->width() - 2 * ProgressSlider::kInset) * percent);
    const QPoint at = slider->mapToGlobal(QPoint(x, 0));
    sliderTime_->move(at.x() - sliderTime_->width() / 2, at.y() - sliderTime_->height());
    sliderTime_->setText(text);
    if (!sliderTime_->isVisible()) sliderTime_->show();
    tipShownMark_ = true;
}

// ---- test state

MainWindow::MediaKind MainWindow::mediaKind() const {
    // A picture is reported as a picture even if it came as a stream; streams come before movies.
    if (!mediumOpen_) return MediaKind::None;
    if (isPicture_) return MediaKind::Picture;
    if (isStream_) return MediaKind::Stream;
    return MediaKind::Movie;
}

QJsonObject MainWindow::stateJson() const {
    // Indexed by the MediaKind value, so this order must follow the enum's.
    static const char* kinds[] = {"none", "picture", "movie", "stream"};
    QJsonObject o;
    o["viewMode"] = viewMode_;
    o["mediaKind"] = kinds[int(mediaKind())];
    o["page"] = stack_->currentWidget() == view_ ? "player" : "start";
    o["playState"] = playState_;
    o["volume"] = volume_;
    o["muted"] = muted_;
    o["loop"] = loop_;
    o["position"] = double(position_);
    o["duration"] = double(duration_);
    double yaw = 0, pitch = 0, fov = 0;
    if (loaded_ && player()) {
        if (const GestureData* g = player()->getcurrentGestureData()) {
            // Angles arrive in radians and are reported in degrees: 1.0 gives 57.2958, rounded to
            // 57.3 below.
            yaw = g->yaw * 180.0 / M_PI;
            pitch = g->pitch * 180.0 / M_PI;
            fov = g->fov;
        }
    }
    // Rounded to two decimals so that tiny drawing jitter does not change every snapshot.
    o["yaw"] = std::round(yaw * 100) / 100;
    o["pitch"] = std::round(pitch * 100) / 100;
    o["fov"] = std::round(fov * 100) / 100;
    o["eye"] = mediaLayout_eyeName(eye_);
    char layout[256] = {};
    // Before the medium has loaded the layout text stays empty.
    if (loaded_) mediaLayout_toText(&metaData_.layout, layout, sizeof layout);
    o["layout"] = QString::fromUtf8(layout);
    o["eyeMenuEnabled"] = eyeMenu_ && eyeMenu_->isEnabled();
    o["fullScreen"] = fullScreen_;
    o["panelOpen"] = panelOpen_;
    o["ready"] = ready_;
    o["loaded"] = loaded_;
    o["notice"] = lastNotice_;
    bool noticeVisible = false;
    // True when any visible top-level window is a notice of this program.
    for (QWidget* top : QApplication::topLevelWidgets())
        noticeVisible = noticeVisible || (qobject_cast<Feedback*>(top) && top->isVisible());
    o["noticeVisible"] = noticeVisible;
    // isVisibleTo tells whether the label would show with the window, even before the window
    // itself is shown.
    o["overlay"] = connecting_ && connecting_->isVisibleTo(this) ? connecting_->text() : QString();
    o["title"] = windowTitle();
    o["barVisible"] = bar_->isVisibleTo(this);
    // Where the bar's controls are (centres in window coordinates), for tests that click them.
    QJsonObject controls;
    for (QWidget* c : {static_cast<QWidget*>(bar_->playButton()), static_cast<QWidget*>(bar_->volumeButton()),
                       static_cast<QWidget*>(bar_->projectionButton()), static_cast<QWidget*>(bar_->fullScreenButton()),
                       static_cast<QWidget*>(bar_->slider())}) {
        // Hidden controls, or any control while the bar is hidden, are left out.
        if (!c->isVisibleTo(this) || !bar_->isVisibleTo(this)) continue;
        const QPoint centre = c->mapTo(this, c->rect().center());
        controls[c->objectName()] = QJsonArray{centre.x(), centre.y()};
    }
    o["controls"] = controls;
    // The named buttons of the program's other visible windows (dialogs), centres in their
    // window's coordinates: a click lands there whichever window has the keyboard.
    QJsonObject buttons;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == this || !top->isVisible()) continue;
        for (QPushButton* b : top->findChildren<QPushButton*>()) {
            // Unnamed buttons are skipped; two buttons of the same name keep the last one found.
            if (b->objectName().isEmpty() || !b->isVisible()) continue;
            const QPoint centre = b->mapTo(top, b->rect().center());
            buttons[b->objectName()] = QJsonArray{centre.x(), centre.y()};
        }
    }
    o["buttons"] = buttons;
    // The window, pop-up and menu bar reports are added only when the state writer is enabled.
    if (stateWriter_.enabled()) {
        o["windows"] = windowreport::Windows(this);
        o["popups"] = windowreport::Popups();
        o["menuBar"] = windowreport::MenuBar(this);
    }
    return o;
}

void MainWindow::publishState() { stateWriter_.publish(stateJson()); }

// Clamped to the movie's length. Unlike seekTo it leaves position_ and the time label to the next
// progress report, and does nothing for pictures, streams or before the plug-in is known.
void MainWindow::seekToPosition(long ms) {
    if (isPicture_ || isStream_ || !videoPlugin_) return;
    const long target = std::max(0L, std::min(ms, duration_));
    ProgressSlider* slider = bar_->slider();
    slider->setPlaybackPosition(target);
    videoPlugin_->seekTo(target);
    const QSignalBlocker block(slider);
    slider->setValue(int(target));
    emit stateChanged();
}
