/*
 * Builds the shell's features around one MainWindow and ties them to it. The constructor reads the
 * stored play and decoder settings into the window, creates the play list panel, the export flow
 * with its button animation and the update checker, and connects the window's request signals to
 * the On... slots. Each slot first checks the guarded window pointer, then gathers what it needs
 * from the window (path, media kind, metadata) and hands it to a dialog or flow. The settings
 * dialogs edit the member copies; only when an edit succeeds is the result pushed back into the
 * window.
 */
#include "shell_wiring.h"

#include "about.h"
#include "bottom_bar.h"
#include "capture.h"
#include "export_button_animation.h"
#include "export_dialog.h"
#include "export_flow.h"
#include "export_stitch_runner.h"
#include "file_info.h"
#include "help_docs.h"
#include "language_set.h"
#include "log.h"
#include "mainwindow.h"
#include "media_source.h"
#include "player_view.h"
#include "playlist.h"
#include "playlist_store.h"
#include "update_check.h"

#include "mediameta/layout_read.h"

#include <QFile>
#include <QImageReader>
#include <QToolButton>

ShellWiring::ShellWiring(MainWindow* window, const QString& locale, const QString& settingsPath)
    : QObject(window), window_(window), locale_(locale), settingsPath_(settingsPath) {
    // Settings as last stored.
    playset::Read(playset::DefaultPath(), &playSettings_);
    // Set before any medium opens, so the first one already plays with the stored rotation and
    // mode.
    window->setPlaySetFlags(playSettings_.rotation, playSettings_.mode);
    decodeset::ReadDecodeType(decodeset::DefaultPath(), &decodeChoice_);
    window->setDecoderWord(decodeChoice_.word);
    Log::Debug("Decoder %s", decodeChoice_.word.toUtf8().constData());

    // The play list panel.
    playList_ = new Play_List(window);
    playList_->SetFilePath(playliststore::DefaultPath());
    QPointer<MainWindow> w(window);
    // The list takes and gives back the window's readiness through these two lambdas. Both hold a
    // guarded pointer, so once the window is gone the gate answers false and giving back does
    // nothing.
    playList_->SetReadyGate([w] { return w && w->takeReady(); }, [w] { if (w) w->giveBackReady(); });
    window->setPlayListPanel(playList_);
    connect(playList_, &Play_List::StartPlay, window, &MainWindow::OnPlayListDoubleClicked);
    connect(playList_, &Play_List::StopPlay, window, &MainWindow::OnDeleteCurrentPlay);
    connect(playList_, &Play_List::itemEmpty, window, &MainWindow::OnListEmptyHide);
    connect(playList_, &Play_List::AddBtnClicked, window, &MainWindow::OnAddFileToListBtnClicked);
    // Files added from the panel are added quietly, with each file's type judged by
    // mediasource::checkFileType.
    connect(playList_, &Play_List::AddFiles, playList_,
            [this](const QStringList& paths) { playList_->AddFilesQuietly(paths, mediasource::checkFileType); });
    connect(window, &MainWindow::listAddition, playList_,
            [this](const QString& path, bool isPicture, qint64 durationMs, bool makeCurrent) {
                playList_->AddFile(path, isPicture, durationMs, makeCurrent);
                // Only an addition that becomes current takes the window's present view mode for
                // its row.
                if (makeCurrent && window_) playList_->UpdateModelType(path, window_->viewMode());
            });
    connect(window, &MainWindow::streamOpened, playList_, &Play_List::ClearPlayingStatus);
    // The list is written after every change; closing writes it once more.
    connect(window, &MainWindow::closing, playList_, [this] { playList_->SavePlayListFile(); });

    // Export, with the bar's button animated while it runs.
    exportFlow_ = new ExportFlow([](QObject* parent) -> ExportJobRunner* { return new StitchJobRunner(parent); },
                                 window);
    exportAnimation_ = new ExportButtonAnimation(window->bottomBar()->exportButton(), this);
    connect(exportFlow_, &ExportFlow::ExportingChanged, this, [this](bool running) {
        if (running) exportAnimation_->Start(exportFlow_->ExportingFileName());
        else exportAnimation_->Stop();
    });
    // The hooks hold the flow through a guarded pointer: after the flow is gone, the window is
    // told nothing is running, and an abort is skipped.
    QPointer<ExportFlow> flow(exportFlow_);
    window->setExportHooks([flow] { return flow && flow->IsRunning(); },
                           [flow] { if (flow) flow->Abort(); });

    updateChecker_ = new UpdateChecker(window, this);
    // The address comes from the settings file. When none is configured, CheckForUpdate reports
    // false (logged below).
    updateChecker_->SetAddress(updatecheck::ConfiguredAddress(settingsPath_));

    // Connected last: each connection enables its menu entry.
    connect(window, &MainWindow::exportRequested, this, &ShellWiring::OnExport);
    connect(window, &MainWindow::captureRequested, this, &ShellWiring::OnCapture);
    connect(window, &MainWindow::fileInformationRequested, this, &ShellWiring::OnFileInformation);
    connect(window, &MainWindow::languageRequested, this, &ShellWiring::OnLanguage);
    connect(window, &MainWindow::decodeRequested, this, &ShellWiring::OnDecode);
    connect(window, &MainWindow::playSetRequested, this, &ShellWiring::OnPlaySet);
    connect(window, &MainWindow::helpRequested, this, &ShellWiring::OnHelp);
    connect(window, &MainWindow::aboutRequested, this, &ShellWiring::OnAbout);
}

// A child of the window: it goes while the window is being destroyed, so it touches nothing of
// the window here (the window's export hooks hold the flow through a guarded pointer).
ShellWiring::~ShellWiring() = default;

bool ShellWiring::LoadPlayList() { return playList_->LoadPlayListFile(); }

void ShellWiring::CheckForUpdate() {
    if (!updateChecker_->CheckForUpdate()) Log::Debug("Update check: no update address configured");
}

void ShellWiring::OnExport() {
    if (!window_) return;
    // A second request while an export runs brings back its dialog instead of starting another
    // export.
    if (exportFlow_->IsRunning()) {
        exportFlow_->ShowRunningDialog();
        return;
    }
    const MainWindow::MediaKind kind = window_->mediaKind();
    // Only pictures and movies can be exported; streams and anything else are ignored.
    if (kind != MainWindow::MediaKind::Picture && kind != MainWindow::MediaKind::Movie) return;
    ExportSource source;
    source.path = window_->currentPath();
    source.isPicture = kind == MainWindow::MediaKind::Picture;
    source.deviceModel = window_->deviceModel();
    source.calibration = window_->calibration();
    // The layout the player took from the medium; before it reported one, the file's own.
    source.layout = window_->mediaMetaData().layout;
    // While the layout is not yet described, it is read from the file itself, with the path in the
    // local file-name encoding.
    if (!source.layout.described)
        mediaMetaReadLayout(QFile::encodeName(source.path).constData(), &source.layout, nullptr, 0);
    source.width = window_->mediaMetaData().width;
    // Before the player reported the size, a picture's comes from its file.
    if (source.width <= 0 && source.isPicture) source.width = QImageReader(source.path).size().width();
    exportFlow_->Start(source);
}

void ShellWiring::OnCapture() {
    // Nothing happens without an open medium.
    if (!window_ || window_->currentPath().isEmpty()) return;
    capture::CaptureView(window_, capture::GrabView(window_->playerView()), window_->currentPath());
}

void ShellWiring::OnFileInformation() {
    if (!window_ || window_->currentPath().isEmpty()) return;
    const VexaPanoPlayer::PluginMetaData& meta = window_->mediaMetaData();
    FileMediaInfo info;
    info.width = meta.width;
    info.height = meta.height;
    info.frameRate = meta.fps;
    info.videoBitrate = meta.videoBitrate;
    info.audioBitrate = meta.audioBitrate;
    info.sampleRate = meta.audioSampleRate;
    // Anything that is not a picture counts as video, streams included.
    const bool isVideo = window_->mediaKind() != MainWindow::MediaKind::Picture;
    const bool stream = window_->mediaKind() == MainWindow::MediaKind::Stream;
    // A positive duration is used as it is. Otherwise a stream gets 0 and a file gets -1; for
    // example, a movie whose duration is not yet known shows -1.
    info.durationMs = meta.duration > 0 ? meta.duration : stream ? 0 : -1;
    info.cameraId = meta.cameraId;
    info.serialNumber = QString::fromStdString(meta.serialNumber);
    FileInformation::Show(window_, window_->currentPath(), isVideo, info, locale_);
}

void ShellWiring::OnLanguage() {
    if (window_) LanguageDialog::Switch(window_, settingsPath_);
}

void ShellWiring::OnDecode() {
    if (!window_) return;
    // A cancelled or failed edit leaves the decoder as it was.
    if (!DecodeDialog::Edit(window_, decodeset::DefaultPath(), &decodeChoice_)) return;
    // The next medium opened is decoded the new way.
    window_->setDecoderWord(decodeChoice_.word);
    Log::Info("Decoder %s", decodeChoice_.word.toUtf8().constData());
}

void ShellWiring::OnPlaySet() {
    if (!window_) return;
    if (!PlaySetDialog::Edit(window_, playset::DefaultPath(), &playSettings_)) return;
    // The flags are set first so that setPlaySet applies the new rotation and mode.
    window_->setPlaySetFlags(playSettings_.rotation, playSettings_.mode);
    window_->setPlaySet();
}

void ShellWiring::OnHelp() {
    if (window_) helpdocs::OpenHelpDocument(window_, locale_);
}

void ShellWiring::OnAbout() {
    if (window_) About::ShowAbout(window_);
}
