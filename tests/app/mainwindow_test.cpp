// The main window against a fake video plug-in that reports from its own threads: what the
// bar shows per kind of medium, keys, drops, the finish and error paths, the ready flag and
// the plug-in of an earlier medium; plus real pictures through the real player.
#include <QDropEvent>
#include <QElapsedTimer>
#include <QSettings>
#include <QTcpServer>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "bottom_bar.h"
#include "fake_video_plugin.h"
#include "feedback.h"
#include "mainwindow.h"
#include "panoplayer/pano_player.h"
#include "player_view.h"
#include "typebar.h"

extern "C" {
#include <libavutil/error.h>
}

using namespace VexaPanoPlayer;

namespace {
const char kFormatText[] = "Play failed! Please check the format of the video or image.";
const char kStreamText[] = "Play failed! Cannot read media data from RTMP/FLV/HLS url.";

bool hasCall(const std::vector<std::string>& calls, const std::string& what) {
    return std::find(calls.begin(), calls.end(), what) != calls.end();
}
}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void menusAndShortcuts();
    void barPerKind_data();
    void barPerKind();
    void startValuesAndOptions();
    void keysInOrder();
    void progressDoesNotSeek();
    void finishReplays();
    void finishBeforePlayingReplays();
    void errorNoticeReturnsToStartPage_data();
    void errorNoticeReturnsToStartPage();
    void readyFlag();
    void drops();
    void stalePluginAfterPicture();
    void viewCycleAfterLoading();
    void fullScreenByDoubleClickAndEscape();
    void timeTip();
    void closeQuestionAskedOnce();
    void goodPictureIsDrawn();
    void openedBeforeTheWindowShows();
    void lateReportsOfEarlierMedium();
    void stalledStreamOpensOnceAndClosesQuickly();
    void playListEntryPoints();
    void framelessEdgeResize();
    void eyeMenuFollowsStereoMedia();

private:
    std::unique_ptr<MainWindow> makeWindow(std::shared_ptr<FakeVideoPlugin> fake);
    MainWindow* openFakeMovie(MainWindow& w, const std::shared_ptr<FakeVideoPlugin>& fake);
    QTemporaryDir dir_;
};

void MainWindowTest::initTestCase() {
    QVERIFY(dir_.isValid());
    qputenv("HOME", dir_.filePath("home").toUtf8());
    qputenv("HALVION_DATA_DIR", dir_.filePath("data").toUtf8());
    qputenv("HALVION_VIEW_SWITCH_MS", "100");
    QVERIFY(QDir().mkpath(dir_.filePath("home")));
    QVERIFY(QDir().mkpath(dir_.filePath("data")));
    QVERIFY(QDir().mkpath(dir_.filePath("http_dl")));
    auto run = [](const QStringList& args) {
        QProcess p;
        p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    QVERIFY(run({"-f", "lavfi", "-i", "testsrc2=size=256x128", "-frames:v", "1", dir_.filePath("pano.jpg")}));
    QVERIFY(QFile::copy(dir_.filePath("pano.jpg"), dir_.filePath("photo.jpeg")));
    QVERIFY(QFile::copy(dir_.filePath("pano.jpg"), dir_.filePath("http_pano.jpg")));
    QVERIFY(run({"-f", "lavfi", "-i", "testsrc2=size=64x32:rate=5", "-t", "1", dir_.filePath("clip.mp4")}));
    QVERIFY(QFile::copy(dir_.filePath("clip.mp4"), dir_.filePath("http_dl/a.mp4")));
    QFile bad(dir_.filePath("broken.jpg"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("\xff\xd8\xff\xe0 this is no picture");
    bad.close();
    QFile text(dir_.filePath("notes.txt"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("hello");
}

std::unique_ptr<MainWindow> MainWindowTest::makeWindow(std::shared_ptr<FakeVideoPlugin> fake) {
    auto w = std::make_unique<MainWindow>(nullptr, "en_US", dir_.filePath("settings.ini"), QSize(640, 400));
    // Without a fake the window plays no movie at all (the rows for a build without video).
    if (fake)
        w->player()->setPluginFactory(PanoImageType_VIDEO, [fake] { return fake; });
    else
        w->player()->setPluginFactory(PanoImageType_VIDEO, nullptr);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) return nullptr;
    return w;
}

MainWindow* MainWindowTest::openFakeMovie(MainWindow& w, const std::shared_ptr<FakeVideoPlugin>& fake) {
    w.OpenFile(QString(), dir_.filePath("clip.mp4"), 0);
    fake->report(PluginState_PREPARED);
    fake->report(PluginState_PLAYING);
    if (!QTest::qWaitFor([&] { return w.currentVideoPlugin() != nullptr; }, 5000)) return nullptr;
    fake->progress(10000, 60000);
    if (!QTest::qWaitFor([&] { return w.durationMs() == 60000; }, 5000)) return nullptr;
    fake->clearCalls();
    return &w;
}

void MainWindowTest::menusAndShortcuts() {
    auto w = makeWindow(nullptr);
    QVERIFY(w);
    // The window's own menu bar, shown on X11.
    QVERIFY(w->menuBar()->isVisible());
    QVERIFY(!w->menuBar()->isNativeMenuBar());
    struct Row { const char* name; const char* text; const char* keys; bool enabled; };
    // Entries whose dialog is not connected, and those that need a medium, start disabled.
    for (const Row& r : {Row{"OpenFileAction", "Open file", "Ctrl+O", true}, Row{"OpenUrlAction", "Open URL", "", true},
                         Row{"ExportAction", "Export", "Ctrl+E", false}, Row{"QuitAction", "Quit", "Ctrl+Q", true},
                         Row{"CaptureAction", "Capture", "Ctrl+C", false},
                         Row{"FileInformationAction", "File information", "Ctrl+F", false},
                         Row{"LanguageAction", "Language", "", false}, Row{"DecodeAction", "Decode", "", false},
                         Row{"PlaySetAction", "Play Set", "", false}, Row{"HelpAction", "FAQ", "", false},
                         Row{"AboutAction", "About HalvionPlayer", "", false},
                         Row{"LeftEyeAction", "Left eye", "", false}, Row{"RightEyeAction", "Right eye", "", false},
                         Row{"AnaglyphAction", "Red-cyan anaglyph", "", false}}) {
        QAction* a = w->action(r.name);
        QVERIFY2(a, r.name);
        QCOMPARE(a->text(), QString(r.text));
        QCOMPARE(a->shortcut(), QKeySequence(r.keys));
        QCOMPARE(a->isEnabled(), r.enabled);
    }
    QStringList titles;
    for (QAction* m : w->menuBar()->actions()) titles << m->text();
    QCOMPARE(titles, (QStringList{"File", "Tool", "View", "Set", "Help"}));
    // Connecting a dialog enables its entry; Capture also needs a medium.
    int abouts = 0;
    connect(w.get(), &MainWindow::aboutRequested, [&] { ++abouts; });
    connect(w.get(), &MainWindow::captureRequested, [] {});
    QTRY_VERIFY(w->action("AboutAction")->isEnabled());
    w->action("AboutAction")->trigger();
    QCOMPARE(abouts, 1);
    QVERIFY(!w->action("CaptureAction")->isEnabled());
    w->OpenFile(QString(), dir_.filePath("pano.jpg"), 0);
    QVERIFY(w->action("CaptureAction")->isEnabled());
    // Ctrl+Q closes the window.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTest::keyClick(w.get(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!w->isVisible());
}

void MainWindowTest::barPerKind_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("kind");
    // play, slider, volume, current time, total time, export enabled
    QTest::addColumn<QString>("shown");
    QTest::newRow("picture") << dir_.filePath("pano.jpg") << "picture" << "000001";
    QTest::newRow("picture .jpeg by content") << dir_.filePath("photo.jpeg") << "picture" << "000001";
    QTest::newRow("local picture named http") << dir_.filePath("http_pano.jpg") << "picture" << "000001";
    QTest::newRow("movie") << dir_.filePath("clip.mp4") << "movie" << "111111";
    QTest::newRow("movie under http_dl") << dir_.filePath("http_dl/a.mp4") << "movie" << "111111";
    QTest::newRow("stream") << "rtmp://127.0.0.1:1/x" << "stream" << "101100";
}

void MainWindowTest::barPerKind() {
    QFETCH(QString, path);
    QFETCH(QString, kind);
    QFETCH(QString, shown);
    auto fake = std::make_shared<FakeVideoPlugin>();
    auto w = makeWindow(fake);
    QVERIFY(w);
    QVERIFY(w->startPage()->isVisible());
    QVERIFY(!w->bottomBar()->isVisible());
    w->OpenFile(QString(), path, 0);
    BottomBar* bar = w->bottomBar();
    QVERIFY(bar->isVisible());
    QCOMPARE(w->stateJson().value("mediaKind").toString(), kind);
    const QWidget* parts[] = {bar->playButton(), bar->slider(), bar->volumeButton(), bar->currentTime(),
                              bar->totalTime()};
    for (int i = 0; i < 5; ++i) QCOMPARE(parts[i]->isVisible(), shown.at(i) == '1');
    QCOMPARE(bar->exportButton()->isEnabled(), shown.at(5) == '1');
    // The kind decides the plug-in: pictures never go to the video plug-in.
    if (kind == "picture") {
        QTRY_VERIFY_WITH_TIMEOUT(w->stateJson().value("loaded").toBool(), 15000);
        QVERIFY(fake->calls().empty());
        QCOMPARE(w->lastData().image.type, int(PanoImageType_SPHERE));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(hasCall(fake->calls(), "open"), 15000);
        QCOMPARE(w->lastData().image.type, int(PanoImageType_VIDEO));
    }
    QVERIFY(!w->failureNotice());
}

void MainWindowTest::startValuesAndOptions() {
    auto fake = std::make_shared<FakeVideoPlugin>();
    auto w = makeWindow(fake);
    QVERIFY(w);
    w->OpenFile(QString(), "rtsp://viewer:pa55word@127.0.0.1:1/live", 0);
    QTRY_VERIFY_WITH_TIMEOUT(hasCall(fake->calls(), "open"), 15000);
    // The player gets the address as given; the title hides the password.
    QCOMPARE(QString::fromStdString(w->lastData().image.urls.at(0)), QString("rtsp://viewer:pa55word@127.0.0.1:1/live"));
    QVERIFY(!w->windowTitle().contains("pa55word"));
    QVERIFY(w->windowTitle().contains("viewer:****@127.0.0.1"));
    auto has = [&](const char* key, const char* value, int type) {
        for (const PlayerOption& o : w->lastOptions())
            if (o.key == key && o.value == value && o.type == type) return true;
        return false;
    };
    QVERIFY(has("rtsp_transport", "tcp", PlayerOptionType_FORMAT));
    QVERIFY(has(kOptionHwDecoder, "vda", PlayerOptionType_CODEC));
    QCOMPARE(w->lastData().view.perspectiveFov, 60.f);

    fake->clearCalls();
    w->OnLittlePlanetViewClicked();
    w->OpenFile(QString(), "rtmp://127.0.0.1:1/x", 0);
    QTRY_VERIFY_WITH_TIMEOUT(hasCall(fake->calls(), "open"), 15000);
    for (const PlayerOption& o : w->lastOptions()) QVERIFY(o.key != "rtsp_transport");
    QCOMPARE(w->lastData().view.viewMode, int(MainWindow::VIEWMODE_LITTLEPLANET));
    QCOMPARE(w->lastData().view.vlookat, -90.f);
    QCOMPARE(w->lastData().view.perspectiveFov, 120.f);
    QCOMPARE(w->lastData().view.perspectiveFovMin, 50.f);
    QCOMPARE(w->lastData().view.perspectiveFovMax, 130.f);
    // A stream opened with view flag 1 is shown as recorded.
    fake->clearCalls();
    w->OpenFile(QString(), "rtmp://127.0.0.1:1/y", 1);
    QTRY_VERIFY_WITH_TIMEOUT(hasCall(fake->calls(), "open"), 15000);
    QCOMPARE(w->lastData().view.viewMode, int(MainWindow::VIEWMODE_ORIGINAL));
}

void MainWindowTest::keysInOrder() {
    auto fake = std::make_shared<FakeVideoPlugin>();
    auto w = makeWindow(fake);
    QVERIFY(w);
    QVERIFY(openFakeMovie(*w, fake));
    // Seeks by five seconds, clamped to the medium; volume by five; Space pauses with the
    // volume down first and resumes with the slider's volume.
    for (Qt::Key k : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Up, Qt::Key_Down,
                      Qt::Key_Down, Qt::Key_Space, Qt::Key_Space})
        QTest::keyClick(w.get(), k);
    const std::vector<std::string> want = {"seek:15000", "seek:10000", "seek:5000", "seek:0", "seek:0",
                                           "volume:55", "volume:50", "volume:45", "volume:0", "pause",
                                           "volume:45", "start"};
    QCOMPARE(fake->calls(), want);
    QCOMPARE(w->bottomBar()->slider()->value(), 0);
    // Keys reach the window also after a click on a bar button: buttons take no focus.
    QCOMPARE(w->bottomBar()->playButton()->focusPolicy(), Qt::NoFocus);
    QCOMPARE(w->bottomBar()->slider()->focusPolicy(), Qt::NoFocus);
    for (int i = 0; i < 30; ++i) QTest::keyClick(w.get(), Qt::Key_Right);
    QCOMPARE(fake->calls().back(), std::string("seek:60000"));
}

void MainWindowTest::progressDoesNotSeek() {
    auto fake = std::make_shared<FakeVideoPlugin>();
    auto w = makeWindow(fake);
    QVERIFY(w);
    QVERIFY(openFakeMovie(*w, fake));
    fake->progress(20000, 60000);
    QTRY_COMPARE(w->bottomBar()->slider()->value(), 20000);
    QCOMPARE(w->bottomBar()->currentTime()->text(), QString("00:00:20"));
    QCOMPARE(w->bottomBar()->totalTime()->text(), QString("00:01:00"));
    QVERIFY(fake->calls().empty());
    // The user's click on the groove does seek.
    ProgressSlider* s = w->bottomBar()->slider();
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() - 3, s->height() / 2));
    QVERIFY(!fake->calls().empty());
    const QString last = QString::fromStdString(fake->calls().back());
    QVERIFY2(last.startsWith("seek:") && last.mid(5).toInt() > 50000, qPrintable(last));
}

void MainWindowTest::finishReplays() {
    auto fake = std::make_shared<FakeVideoPlugin>();
    auto w = makeWindow(fake);
    QVERIFY(w);
    QVERIFY(openFakeMovie(*w, fake));
    fake->report(PluginState_FINISHED);
    QTRY_VERIFY(hasCall(fake->calls(), "start"));
    QCOMPARE(w->bottomBar()->slider()->value(), 0);
    QCOMPARE(w->bottomBar()->currentTime()->text(), QString("00:00:00"));
    QVERIFY(!hasCall(fake->calls(), "seek:0"));
}

void MainWindowTest::finishBeforePlayingReplays() {
    // A clip shorter than the window's first look: its end comes before any "playing" report
    // (the engine has paused again by the time the state change is read).
    auto fake = std::make_shared<FakeVideoPlugin>();
    auto w = makeWindow(fake);
    QVERIFY(w);
    w->OpenFile(QString(), dir_.filePath("clip.mp4"), 0);
    fake->report(PluginState_PREPARED);
    fake->report(PluginState_FINISHED);
    QTRY_VERIFY(hasCall(fake->calls(), "start"));
    QTRY_VERIFY(w->currentVideoPlugin() != nullptr);
}

void MainWindowTest::errorNoticeReturnsToStartPage_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("withVideoPlugin");
    // What the plug-in reports: nothing, "error" (with its message), or "played, then ends".
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("notice");
    const QString rtsp = "Play failed! Cannot read media data from RTSP url.";
    QTest::newRow("movie reports an error") << dir_.filePath("clip.mp4") << true << "error:fake" << kFormatText;
    QTest::newRow("stream reports an error") << "rtmp://127.0.0.1:1/x" << true << "error:fake" << kStreamText;
    QTest::newRow("stream refused") << "rtmp://127.0.0.1:1/x" << true << "error:error=-111"
                                    << QString(kStreamText) + "\nThe server refused the connection.";
    QTest::newRow("http stream not found") << "http://127.0.0.1:1/x.m3u8" << true << "error:error=-875574520"
                                           << QString(kStreamText) + "\nThe server has no such stream or file (404 not found).";
    QTest::newRow("rtsp stream timed out") << "rtsp://127.0.0.1:1/x" << true << "error:error=-110"
                                           << rtsp + "\nThe connection timed out.";
    QTest::newRow("live stream ends") << "rtmp://127.0.0.1:1/x" << true << "end" << "The stream has ended.";
    QTest::newRow("live input ends after playing") << "rtmp://127.0.0.1:1/x" << true << "eof" << "The stream has ended.";
    // A stream with a duration is a movie over the network: its end replays it.
    QTest::newRow("stream with a duration ends") << "http://127.0.0.1:1/x.mp4" << true << "end:60000" << "";
    QTest::newRow("missing movie") << dir_.filePath("missing.mp4") << true << ""
                                   << QString(kFormatText) + "\nThe file or stream was not found.";
    QTest::newRow("broken picture, found while loading") << dir_.filePath("broken.jpg") << true << "" << kFormatText;
    QTest::newRow("text file") << dir_.filePath("notes.txt") << true << "" << "unsupported";
    QTest::newRow("no video plug-in") << dir_.filePath("clip.mp4") << false << "" << kFormatText;
    QTest::newRow("no video plug-in, stream") << "rtmp://127.0.0.1:1/x" << false << "" << kStreamText;
    QTest::newRow("no video plug-in, rtsp stream") << "rtsp://127.0.0.1:1/x" << false << "" << rtsp;
}

void MainWindowTest::errorNoticeReturnsToStartPage() {
    QFETCH(QString, path);
    QFETCH(bool, withVideoPlugin);
    QFETCH(QString, report);
    QFETCH(QString, notice);
    auto fake = std::make_shared<FakeVideoPlugin>();
    auto w = makeWindow(withVideoPlugin ? fake : nullptr);
    QVERIFY(w);
    w->OpenFile(QString(), path, 0);
    if (!report.isEmpty()) QTRY_VERIFY_WITH_TIMEOUT(hasCall(fake->calls(), "open"), 15000);
    if (report.startsWith("error:")) {
        fake->report(PluginState_ERROR, report.mid(6).toStdString());
    } else if (report.startsWith("end:")) {
        fake->report(PluginState_PREPARED);
        fake->report(PluginState_PLAYING);
        fake->progress(1000, report.mid(4).toLong());
        QTRY_COMPARE(w->durationMs(), report.mid(4).toLong());
        fake->clearCalls();
        fake->report(PluginState_FINISHED);
        QTRY_VERIFY(hasCall(fake->calls(), "start"));
        QVERIFY(!w->failureNotice());
        return;
    } else if (report == "end" || report == "eof") {
        fake->report(PluginState_PREPARED);
        fake->report(PluginState_PLAYING);
        QTRY_VERIFY_WITH_TIMEOUT(w->stateJson().value("loaded").toBool(), 15000);
        if (report == "end") fake->report(PluginState_FINISHED);
        else fake->report(PluginState_ERROR, "error=" + std::to_string(AVERROR_EOF));
        // Nothing is replayed.
        QTRY_VERIFY(w->failureNotice());
        QVERIFY(!hasCall(fake->calls(), "start"));
    }
    if (notice == "unsupported") {
        QVERIFY(w->unsupportedNotice());
        QCOMPARE(w->unsupportedNotice()->textLabel()->text(),
                 QString("File format not supported!(.jpg, .jpeg, .png, .mp4, .mov, .m4v, .mkv, .webm, .avi, .flv, "
                         ".ts, .m2ts, .mts)"));
        QCOMPARE(w->unsupportedNotice()->titleBar()->TitleText(), path);
        QVERIFY(w->startPage()->isVisible());
        QVERIFY(w->isReady());
        // It closes with its button.
        QVERIFY(w->unsupportedNotice()->leftBtn()->isVisible());
        QTest::mouseClick(w->unsupportedNotice()->leftBtn(), Qt::LeftButton);
        QTRY_VERIFY(!w->unsupportedNotice());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(w->failureNotice() && w->failureNotice()->isVisible(), 15000);
    Feedback* f = w->failureNotice();
    QCOMPARE(f->textLabel()->text(), notice);
    QCOMPARE(f->size(), QSize(400, 200));
    QVERIFY(!f->rightBtn()->isVisible());
    QCOMPARE(w->lastNotice(), notice);
    // Only one notice at a time.
    w->NoticePlayFailed();
    QCOMPARE(w->failureNotice(), f);
    QTest::mouseClick(f->leftBtn(), Qt::LeftButton);
    QTRY_VERIFY(!w->failureNotice());
    QTRY_VERIFY(w->startPage()->isVisible());
    QVERIFY(!w->bottomBar()->isVisible());
    QVERIFY(w->isReady());
    QCOMPARE(w->windowTitle(), QString());
    QVERIFY(!w->action("CaptureAction")->isEnabled());
}

void MainWindowTest::readyFlag() {
    auto fake = std::make_shared<FakeVideoPlugin>();
    auto w = makeWindow(fake);
    QVERIFY(w);
    QVERIFY(w->isReady());
    // Opening clears it; a movie that plays sets it even before anything is drawn.
    w->OpenFile(QString(), dir_.filePath("clip.mp4"), 0);
    QVERIFY(!w->isReady());
    fake->report(PluginState_PLAYING);
    QTRY_VERIFY(w->isReady());
    // A medium that neither loads nor fails does not leave the window dead: the start page
    // (and every later opening) resets it.
    w->OpenFile(QString(), dir_.filePath("clip.mp4"), 0);
    QVERIFY(!w->isReady());
    w->OnDeleteCurrentPlay();
    QVERIFY(w->isReady());
    QVERIFY(w->startPage()->isVisible());
    w->OpenFile(QString(), dir_.filePath("pano.jpg"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(w->isReady(), 15000);
}

void MainWindowTest::drops() {
    auto fake = std::make_shared<FakeVideoPlugin>();
    auto w = makeWindow(fake);
    QVERIFY(w);
    auto drop = [](QWidget* target, const QStringList& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        const bool accepted = enter.isAccepted();
        QDropEvent dropEvent(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        if (accepted) QApplication::sendEvent(target, &dropEvent);
        return accepted;
    };
    // On the start page, while the window is ready.
    QVERIFY(drop(w->startPage(), {dir_.filePath("clip.mp4")}));
    QCOMPARE(w->currentPath(), dir_.filePath("clip.mp4"));
    QVERIFY(!w->isReady());
    // A second drop on the start page while the first medium opens is ignored.
    w->OnDeleteCurrentPlay();
    w->OpenFile(QString(), dir_.filePath("clip.mp4"), 0);
    const QString before = w->currentPath();
    QVERIFY(!w->isReady());
    drop(w->startPage(), {dir_.filePath("pano.jpg")});
    QCOMPARE(w->currentPath(), before);
    // Unsupported on the start page: the notice, and the window stays ready.
    w->OnDeleteCurrentPlay();
    drop(w->startPage(), {dir_.filePath("notes.txt")});
    QVERIFY(w->unsupportedNotice());
    QVERIFY(w->isReady());
    // On the window: exactly one file is accepted.
    QVERIFY(!drop(w.get(), {dir_.filePath("pano.jpg"), dir_.filePath("clip.mp4")}));
    QVERIFY(drop(w.get(), {dir_.filePath("pano.jpg")}));
    QCOMPARE(w->currentPath(), dir_.filePath("pano.jpg"));
    QCOMPARE(w->stateJson().value("mediaKind").toString(), QString("picture"));
}

void MainWindowTest::stalePluginAfterPicture() {
    auto fake = std::make_shared<FakeVideoPlugin>();
    auto w = makeWindow(fake);
    QVERIFY(w);
    QVERIFY(openFakeMovie(*w, fake));
    w->OpenFile(QString(), dir_.filePath("pano.jpg"), 0);
    QVERIFY(!w->currentVideoPlugin());
    fake->clearCalls();
    QTest::keyClick(w.get(), Qt::Key_Space);
    QTest::keyClick(w.get(), Qt::Key_Right);
    QTRY_VERIFY_WITH_TIMEOUT(w->stateJson().value("loaded").toBool(), 15000);
    QTest::keyClick(w.get(), Qt::Key_Space);
    QVERIFY(fake->calls().empty());
    // The movie's late progress reports do not move anything either.
    fake->progress(30000, 60000);
    QTest::qWait(100);
    QVERIFY(fake->calls().empty());
}

void MainWindowTest::viewCycleAfterLoading() {
    auto w = makeWindow(nullptr);
    QVERIFY(w);
    w->setPlaySetFlags(false, true);
    w->OpenFile(QString(), dir_.filePath("pano.jpg"), 0);
    QList<int> modes;
    connect(w.get(), &MainWindow::stateChanged, [&] {
        if (modes.isEmpty() || modes.last() != w->viewMode()) modes << w->viewMode();
    });
    QTRY_VERIFY_WITH_TIMEOUT(w->stateJson().value("loaded").toBool(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(modes.size() >= 5, 15000);
    const QList<int> cycle = {MainWindow::VIEWMODE_PERSPECTIVE, MainWindow::VIEWMODE_CURVE, MainWindow::VIEWMODE_FISHEYE,
                              MainWindow::VIEWMODE_LITTLEPLANET, MainWindow::VIEWMODE_PERSPECTIVE};
    QCOMPARE(modes.mid(0, 5), cycle);
    w->setPlaySetFlags(false, false);
    w->setPlaySet();
    while (w->viewMode() != MainWindow::VIEWMODE_PERSPECTIVE) w->OnAutomaticTypeSlot();
    QCOMPARE(w->bottomBar()->projectionActions().at(0)->isChecked(), true);
}

void MainWindowTest::fullScreenByDoubleClickAndEscape() {
    auto w = makeWindow(nullptr);
    QVERIFY(w);
    w->OpenFile(QString(), dir_.filePath("pano.jpg"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(w->isReady(), 15000);
    QTest::mouseDClick(w->playerView(), Qt::LeftButton);
    QVERIFY(w->isFullScreenMode());
    QTRY_VERIFY(w->isFullScreen());
    QVERIFY(!w->panelToggle()->isVisible());
    QTRY_COMPARE(w->bottomBar()->geometry(),
                 QRect(2, w->height() - 62, w->width() - 4, 60));
    QTest::keyClick(w.get(), Qt::Key_Escape);
    QVERIFY(!w->isFullScreenMode());
    QTRY_VERIFY(!w->isFullScreen());
    // The panel: open it and the bar stays on screen, only narrower.
    w->OnPlayListBtnClicked();
    QTRY_VERIFY(w->isPanelOpen() && w->panel()->isVisible());
    QTRY_COMPARE(w->bottomBar()->width(), w->width() - 304);
    QVERIFY(w->rect().contains(w->bottomBar()->geometry()));
}

void MainWindowTest::timeTip() {
    struct Row { int x, width; bool visible; double percent; };
    for (const Row& r : {Row{10, 222, false, 0}, Row{11, 222, true, 0}, Row{211, 222, true, 1},
                         Row{212, 222, false, 0}, Row{111, 222, true, 0.5}}) {
        double p = -1;
        QCOMPARE(ProgressSlider::percentAt(r.x, r.width, true, &p), r.visible);
        QCOMPARE(p, r.percent);
    }
    double p = 0;
    QVERIFY(ProgressSlider::percentAt(2, 222, false, &p));

    auto fake = std::make_shared<FakeVideoPlugin>();
    auto w = makeWindow(fake);
    QVERIFY(w);
    QVERIFY(openFakeMovie(*w, fake));
    w->videoSliderPercentSlot(0.5, true);
    QVERIFY(w->sliderTime()->isVisible());
    QCOMPARE(w->sliderTime()->text(), QString("00:30"));
    // Over the slider, wherever the window is.
    const QPoint tipCentre = w->sliderTime()->geometry().center();
    const QPoint sliderTop = w->bottomBar()->slider()->mapToGlobal(QPoint(w->bottomBar()->slider()->width() / 2, 0));
    QVERIFY(qAbs(tipCentre.x() - sliderTop.x()) <= 2);
    QVERIFY(w->sliderTime()->geometry().bottom() <= sliderTop.y());
    fake->progress(0, 2 * 3600 * 1000);
    QTRY_COMPARE(w->durationMs(), 2L * 3600 * 1000);
    w->videoSliderPercentSlot(0.5, true);
    QCOMPARE(w->sliderTime()->text(), QString("01:00:00"));
    w->videoSliderPercentSlot(0, false);
    QVERIFY(!w->sliderTime()->isVisible());
    QCOMPARE(MainWindow::videoLenToString(3723000), QString("01:02:03"));
}

void MainWindowTest::closeQuestionAskedOnce() {
    int stops = 0;
    int closings = 0;
    {
        auto w = makeWindow(nullptr);
        QVERIFY(w);
        w->setExportHooks([] { return true; }, [&] { ++stops; });
        connect(w.get(), &MainWindow::closing, [&] { ++closings; });
        qputenv("HALVION_TEST_AUTOANSWER", "right");
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QCOMPARE(stops, 0);
        QCOMPARE(w->lastNotice(), QString("Exporting now, closing HalvionPlayer will stop the export."));
        qputenv("HALVION_TEST_AUTOANSWER", "left");
        w->OnCloseBtnClicked();
        QVERIFY(!w->isVisible());
    }
    qunsetenv("HALVION_TEST_AUTOANSWER");
    QCOMPARE(stops, 1);
    QCOMPARE(closings, 1);
}

// Drawn: the view holds the picture's colours, not the cleared surface.
static bool showsPicture(MainWindow& w) {
    const QImage img = w.playerView()->grabFramebuffer();
    int bright = 0;
    for (int y = 0; y < img.height(); y += 8)
        for (int x = 0; x < img.width(); x += 8)
            if (qGray(img.pixel(x, y)) > 40) ++bright;
    return bright > (img.width() / 8) * (img.height() / 8) / 2;
}

// The command line's medium is opened before the window shows (main does so).
void MainWindowTest::openedBeforeTheWindowShows() {
    auto w = std::make_unique<MainWindow>(nullptr, "en_US", dir_.filePath("settings.ini"), QSize(640, 400));
    w->player()->setPluginFactory(PanoImageType_VIDEO, nullptr);
    w->OpenFile(QString(), dir_.filePath("pano.jpg"), 0);
    QVERIFY(!w->isVisible());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTRY_VERIFY_WITH_TIMEOUT(w->stateJson().value("loaded").toBool(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(showsPicture(*w), 15000);
    QCOMPARE(w->windowTitle(), dir_.filePath("pano.jpg"));

    // A notice raised before then shows with the window, not on its own before it.
    auto v = std::make_unique<MainWindow>(nullptr, "en_US", dir_.filePath("settings.ini"), QSize(640, 400));
    v->OpenFile(QString(), dir_.filePath("notes.txt"), 0);
    QVERIFY(v->unsupportedNotice());
    QVERIFY(!v->unsupportedNotice()->isVisible());
    v->show();
    QVERIFY(QTest::qWaitForWindowExposed(v.get()));
    QTRY_VERIFY(v->unsupportedNotice() && v->unsupportedNotice()->isVisible());
    QTest::mouseClick(v->unsupportedNotice()->leftBtn(), Qt::LeftButton);
    QTRY_VERIFY(!v->unsupportedNotice());
}

void MainWindowTest::goodPictureIsDrawn() {
    auto w = makeWindow(nullptr);
    QVERIFY(w);
    w->OpenFile(QString(), dir_.filePath("pano.jpg"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(w->stateJson().value("loaded").toBool(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(showsPicture(*w), 15000);
    QVERIFY(!w->failureNotice());
    QVERIFY(w->action("CaptureAction"));
    QCOMPARE(w->windowTitle(), dir_.filePath("pano.jpg"));
}

void MainWindowTest::lateReportsOfEarlierMedium() {
    auto fake = std::make_shared<FakeVideoPlugin>();
    auto w = makeWindow(fake);
    QVERIFY(w);
    QVERIFY(openFakeMovie(*w, fake));
    // The view tags reports with the medium current when they were made: an error from the
    // movie that arrives after the next medium was opened shows nothing.
    PlayerView* view = w->playerView();
    const quint64 old = view->medium();
    w->OpenFile(QString(), dir_.filePath("pano.jpg"), 0);
    QMetaObject::invokeMethod(view, [view, old] { emit view->playerStatus(PanoPluginStatus_ERROR, "late", old); },
                              Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(w->stateJson().value("loaded").toBool(), 15000);
    QVERIFY(!w->failureNotice());
}

void MainWindowTest::stalledStreamOpensOnceAndClosesQuickly() {
    // A server that accepts and never answers, like a camera's own server that is busy: the
    // stream is connected to once (by the engine), the window says it is connecting, keeps
    // running, and closes within a second.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    int connections = 0;
    connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection()) {
            ++connections;
            s->setParent(&silent);
        }
    });
    // The real plug-ins: the engine makes the connection.
    auto w = std::make_unique<MainWindow>(nullptr, "en_US", dir_.filePath("settings.ini"), QSize(640, 400));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QElapsedTimer clock;
    clock.start();
    w->OpenFile(QString(), QString("rtmp://127.0.0.1:%1/live/x").arg(silent.serverPort()), 0);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(w->stateJson().value("overlay").toString(), QString("Connecting..."));
    QTRY_COMPARE_WITH_TIMEOUT(connections, 1, 10000);
    QCOMPARE(w->stateJson().value("page").toString(), QString("player"));
    QVERIFY(w->findChild<QLabel*>("ConnectingLabel")->isVisible());
    // Opening something else cancels the connection attempt.
    w->OpenFile(QString(), dir_.filePath("pano.jpg"), 0);
    QCOMPARE(w->stateJson().value("overlay").toString(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(w->stateJson().value("loaded").toBool(), 15000);
    w->OpenFile(QString(), QString("rtmp://127.0.0.1:%1/live/y").arg(silent.serverPort()), 0);
    QTRY_COMPARE_WITH_TIMEOUT(connections, 2, 10000);
    clock.restart();
    w->close();
    w.reset();
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString("closing took %1 ms").arg(clock.elapsed())));
    QCOMPARE(connections, 2);
}

void MainWindowTest::playListEntryPoints() {
    auto fake = std::make_shared<FakeVideoPlugin>();
    auto w = makeWindow(fake);
    QVERIFY(w);
    QList<QVariantList> added;
    connect(w.get(), &MainWindow::listAddition, [&](const QString& p, bool pic, qint64 ms, bool current) {
        added << QVariantList{p, pic, ms, current};
    });
    // Added without playing; what is not supported is skipped.
    w->OnAddFilesToPlayList({dir_.filePath("clip.mp4"), dir_.filePath("notes.txt"), dir_.filePath("pano.jpg")});
    QCOMPARE(added.size(), 2);
    QCOMPARE(added.at(0), (QVariantList{dir_.filePath("clip.mp4"), false, qint64(1000), false}));
    QCOMPARE(added.at(1).at(1).toBool(), true);
    QVERIFY(w->startPage()->isVisible());
    // Opening makes the entry current.
    added.clear();
    w->OpenFile(QString(), dir_.filePath("pano.jpg"), 0);
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.at(0).at(3).toBool(), true);
    // A double click on an entry plays it; the open panel slides away.
    w->OnPlayListBtnClicked();
    QTRY_VERIFY(w->panel()->isVisible());
    w->OnPlayListDoubleClicked(dir_.filePath("clip.mp4"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(hasCall(fake->calls(), "open"), 15000);
    QCOMPARE(w->stateJson().value("mediaKind").toString(), QString("movie"));
    QTRY_VERIFY(!w->isPanelOpen() && !w->panel()->isVisible());
}

void MainWindowTest::framelessEdgeResize() {
    {
        QSettings settings(dir_.filePath("frameless.ini"), QSettings::IniFormat);
        settings.setValue("/frameless", "true");
    }
    MainWindow w(nullptr, "en_US", dir_.filePath("frameless.ini"), QSize(640, 400));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(w.findChild<QToolButton*>("CloseButton"));
    w.resize(700, 450);
    QTRY_COMPARE(w.size(), QSize(700, 450));
    auto send = [&](QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, pos, w.mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&w, &e);
    };
    // Right edge: 19 pixels of drag do nothing, 20 resize.
    const QPoint edge(w.width() - 2, w.height() / 2);
    send(QEvent::MouseMove, edge, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, edge, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(w.isResizing());
    send(QEvent::MouseMove, edge + QPoint(19, 0), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(w.width(), 700);
    send(QEvent::MouseMove, edge + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
    QTRY_COMPARE(w.width(), 720);
    QCOMPARE(w.height(), 450);
    send(QEvent::MouseButtonRelease, edge + QPoint(20, 0), Qt::LeftButton, Qt::NoButton);
    QVERIFY(!w.isResizing());
    // Not below the window's own minimum.
    const QPoint corner(w.width() - 2, w.height() - 2);
    send(QEvent::MouseMove, corner, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, corner, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, corner - QPoint(300, 300), Qt::NoButton, Qt::LeftButton);
    QTRY_COMPARE(w.size(), QSize(640, 400));
    send(QEvent::MouseButtonRelease, corner, Qt::LeftButton, Qt::NoButton);
}

// View > Eye: enabled for a stereo medium only; the choice reaches the player at once and
// stays for the media opened after it.
void MainWindowTest::eyeMenuFollowsStereoMedia() {
    auto fake = std::make_shared<FakeVideoPlugin>();
    auto w = makeWindow(fake);
    QVERIFY(w);
    auto open = [&](const char* layout) {
        fake->setLayout(layout);
        w->OpenFile(QString(), dir_.filePath("clip.mp4"), 0);
        fake->report(PluginState_PREPARED);
        return QTest::qWaitFor([&] { return w->stateJson().value("loaded").toBool(); }, 15000);
    };
    QVERIFY(open("stereo=1"));
    QCOMPARE(w->stateJson().value("layout").toString(), QString("projection=0;stereo=1"));
    QCOMPARE(w->stateJson().value("eye").toString(), QString("left"));
    QVERIFY(w->action("LeftEyeAction")->isChecked());
    QVERIFY(w->action("RightEyeAction")->isEnabled());
    w->action("RightEyeAction")->trigger();
    QCOMPARE(w->stateJson().value("eye").toString(), QString("right"));
    QCOMPARE(w->player()->eye(), int(MEDIA_EYE_RIGHT));

    QVERIFY(open(""));
    QVERIFY(!w->action("RightEyeAction")->isEnabled());
    QVERIFY(!w->stateJson().value("eyeMenuEnabled").toBool());
    QVERIFY(open("stereo=2"));
    QVERIFY(w->stateJson().value("eyeMenuEnabled").toBool());
    QVERIFY(w->action("RightEyeAction")->isChecked());
    QCOMPARE(w->player()->eye(), int(MEDIA_EYE_RIGHT));
}

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
