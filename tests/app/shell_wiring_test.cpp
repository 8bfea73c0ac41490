// The shell's features wired into the main window: the menu entries they bring to life, the
// decoder choice as the video plug-in receives it, the play list kept across windows, and the
// export started from the window with the open medium's facts.
#include <QAction>
#include <QFile>
#include <QToolButton>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "bottom_bar.h"
#include "export_dialog.h"
#include "export_flow.h"
#include "fake_video_plugin.h"
#include "mainwindow.h"
#include "panoplayer/pano_player.h"
#include "playlist.h"
#include "shell_notice.h"
#include "shell_wiring.h"

using namespace VexaPanoPlayer;

class ShellWiringTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void menuEntriesComeAlive();
    void decoderWordReachesPlugin_data();
    void decoderWordReachesPlugin();
    void playListAcrossWindows();
    void exportTakesOpenMedium();
    void exportButtonAndCloseFollowFlow();

private:
    struct Shell {
        std::unique_ptr<MainWindow> window;
        ShellWiring* wiring = nullptr;
    };
    Shell makeShell(std::shared_ptr<FakeVideoPlugin> fake = nullptr);
    QString data(const QString& name) const { return dir_.filePath("data/" + name); }
    QTemporaryDir dir_;
};

void ShellWiringTest::initTestCase() {
    QVERIFY(dir_.isValid());
    qputenv("HOME", dir_.filePath("home").toUtf8());
    qputenv("HALVION_DATA_DIR", dir_.filePath("data").toUtf8());
    QVERIFY(QDir().mkpath(dir_.filePath("home")));
    auto run = [](const QStringList& args) {
        QProcess p;
        p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    QVERIFY(run({"-f", "lavfi", "-i", "testsrc2=size=1024x512", "-frames:v", "1", dir_.filePath("pano.jpg")}));
    QVERIFY(run({"-f", "lavfi", "-i", "testsrc2=size=64x32:rate=5", "-t", "1", dir_.filePath("clip.mp4")}));
}

void ShellWiringTest::init() {
    // Every case starts from an empty data folder.
    QDir(dir_.filePath("data")).removeRecursively();
    QVERIFY(QDir().mkpath(dir_.filePath("data")));
}

ShellWiringTest::Shell ShellWiringTest::makeShell(std::shared_ptr<FakeVideoPlugin> fake) {
    Shell s;
    s.window = std::make_unique<MainWindow>(nullptr, "en_US", data("HalvionPlayer.ini"), QSize(640, 400));
    if (fake) s.window->player()->setPluginFactory(PanoImageType_VIDEO, [fake] { return fake; });
    s.wiring = new ShellWiring(s.window.get(), "en_US", data("HalvionPlayer.ini"));
    s.wiring->LoadPlayList();
    s.window->show();
    if (!QTest::qWaitForWindowExposed(s.window.get())) s.window.reset();
    return s;
}

void ShellWiringTest::menuEntriesComeAlive() {
    Shell s = makeShell();
    QVERIFY(s.window);
    MainWindow* w = s.window.get();
    for (const char* name : {"LanguageAction", "DecodeAction", "PlaySetAction", "HelpAction", "AboutAction"})
        QTRY_VERIFY2(w->action(name)->isEnabled(), name);
    // The three that need a medium wait for one.
    for (const char* name : {"ExportAction", "CaptureAction", "FileInformationAction"})
        QVERIFY2(!w->action(name)->isEnabled(), name);
    w->OpenFile(QString(), dir_.filePath("pano.jpg"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(w->mediaMetaData().width == 1024, 30000);
    for (const char* name : {"ExportAction", "CaptureAction", "FileInformationAction"})
        QTRY_VERIFY2(w->action(name)->isEnabled(), name);
    // The play list panel sits in the window.
    QVERIFY(s.wiring->playList()->parentWidget() == w->panel());
}

void ShellWiringTest::decoderWordReachesPlugin_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("option");
    QTest::newRow("no choice yet") << QByteArray() << "soft";
    QTest::newRow("hardware") << QByteArray("Decode_CUDA=cuda") << "vda";
    QTest::newRow("software") << QByteArray("Decode_CUDA=soft") << "soft";
    QTest::newRow("intel, from other builds") << QByteArray("Decode_CUDA=qsv") << "vda";
}

void ShellWiringTest::decoderWordReachesPlugin() {
    QFETCH(QByteArray, line);
    QFETCH(QString, option);
    QFile file(data("DecodeType.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(line);
    file.close();
    auto fake = std::make_shared<FakeVideoPlugin>();
    Shell s = makeShell(fake);
    QVERIFY(s.window);
    s.window->OpenFile(QString(), dir_.filePath("clip.mp4"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!s.window->lastOptions().empty(), 15000);
    QString sent;
    for (const PlayerOption& o : s.window->lastOptions())
        if (o.key == kOptionHwDecoder) sent = QString::fromStdString(o.value);
    QCOMPARE(sent, option);
}

void ShellWiringTest::playListAcrossWindows() {
    const QString plist = data("HalvionPlayer.plist");
    {
        Shell s = makeShell();
        QVERIFY(s.window);
        Play_List* list = s.wiring->playList();
        QCOMPARE(list->Count(), 0);
        s.window->OpenFile(QString(), dir_.filePath("pano.jpg"), 0);
        QCOMPARE(list->Count(), 1);
        QCOMPARE(list->ItemAt(0)->FilePath(), dir_.filePath("pano.jpg"));
        QCOMPARE(list->CurrentRow(), 0);
        // Added through the panel: listed, not played.
        s.window->OnAddFilesToPlayList({dir_.filePath("clip.mp4")});
        QCOMPARE(list->Count(), 2);
        QCOMPARE(s.window->currentPath(), dir_.filePath("pano.jpg"));
        // A stream clears the playing mark and is not listed.
        s.window->OpenFile(QString(), "rtmp://127.0.0.1:1/x", 0);
        QCOMPARE(list->CurrentRow(), -1);
        QCOMPARE(list->Count(), 2);
        // Already written after the changes, before any close.
        QFile f(plist);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.contains("pano.jpg") && text.contains("clip.mp4"));
        s.window->close();
    }
    // The next window starts with the same list; a double click plays an entry.
    Shell s = makeShell();
    QVERIFY(s.window);
    Play_List* list = s.wiring->playList();
    QCOMPARE(list->Count(), 2);
    QCOMPARE(list->ItemAt(0)->FilePath(), dir_.filePath("pano.jpg"));
    QCOMPARE(list->ItemAt(1)->FilePath(), dir_.filePath("clip.mp4"));
    list->OnRowDoubleClicked(list->ItemAt(0));
    QCOMPARE(s.window->currentPath(), dir_.filePath("pano.jpg"));
    QCOMPARE(s.window->mediaKind(), MainWindow::MediaKind::Picture);
}

void ShellWiringTest::exportTakesOpenMedium() {
    Shell s = makeShell();
    QVERIFY(s.window);
    QStringList args;
    int mode = -1;
    s.wiring->exportFlow()->SetDialogRunner([&](ExportDialog* d) {
        args = d->FinalArgs();
        mode = d->GetExportMode();
        return false;  // Cancel: nothing is written
    });
    QStringList notices;
    const shellnotice::Handler previous = shellnotice::SetHandler([&](const QString& text, shellnotice::Buttons) {
        notices << text;
        return true;
    });
    s.window->OpenFile(QString(), dir_.filePath("pano.jpg"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(s.window->action("ExportAction")->isEnabled(), 30000);
    s.window->action("ExportAction")->trigger();
    shellnotice::SetHandler(previous);
    QCOMPARE(mode, 3);  // a picture from no known camera
    QCOMPARE(args.value(0), QString("image"));
    QCOMPARE(args.value(1), dir_.filePath("pano.jpg"));
    QCOMPARE(args.value(2), dir_.filePath("pano_360.jpg"));
    QCOMPARE(args.value(3), QString("1024"));
    QVERIFY(notices.isEmpty());
    QVERIFY(!QFile::exists(dir_.filePath("pano_360.jpg")));
    QVERIFY(!s.wiring->exportFlow()->IsRunning());
}

void ShellWiringTest::exportButtonAndCloseFollowFlow() {
    Shell s = makeShell();
    QVERIFY(s.window);
    QToolButton* button = s.window->bottomBar()->exportButton();
    ExportFlow* flow = s.wiring->exportFlow();
    // The bar's button shows a running export and comes back when it ends.
    emit flow->ExportingChanged(true);
    QTRY_VERIFY(button->toolTip().endsWith("is exporting"));
    emit flow->ExportingChanged(false);
    QCOMPARE(button->toolTip(), QString("Export"));
    // Without a running export the window closes without a question.
    QStringList notices;
    const shellnotice::Handler previous = shellnotice::SetHandler([&](const QString& text, shellnotice::Buttons) {
        notices << text;
        return true;
    });
    QVERIFY(s.window->close());
    shellnotice::SetHandler(previous);
    QVERIFY(s.window->lastNotice().isEmpty());
    QVERIFY(notices.isEmpty());
}

QTEST_MAIN(ShellWiringTest)
#include "shell_wiring_test.moc"
