// The main window tells the user when a medium cannot be played: at once for what cannot be
// opened, and when a picture that started loading turns out to be broken.
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "feedback.h"
#include "mainwindow.h"
#include "typebar.h"

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void failureNotice_data();
    void failureNotice();
    void oneNoticeAtATime();

private:
    QTemporaryDir dir_;
};

namespace {
const char kFormatText[] = "Play failed! Please check the format of the video or image.";
const char kStreamText[] = "Play failed! Cannot read media data from RTMP/FLV/HLS url.";
}  // namespace

void MainWindowTest::initTestCase() {
    QVERIFY(dir_.isValid());
    // The window keeps its first-start marker under the home folder.
    qputenv("HOME", dir_.filePath("home").toUtf8());
    QVERIFY(QDir().mkpath(dir_.filePath("home")));
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=256x128", "-frames:v", "1",
                            dir_.filePath("pano.jpg")});
    QVERIFY(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0);
    QFile bad(dir_.filePath("broken.jpg"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("\xff\xd8\xff\xe0 this is no picture");
    QFile text(dir_.filePath("notes.mp4"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("hello");
}

void MainWindowTest::failureNotice_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("notice");  // empty: none may appear
    QTest::newRow("missing file") << dir_.filePath("missing.jpg") << kFormatText;
    QTest::newRow("text named .mp4") << dir_.filePath("notes.mp4") << kFormatText;
    QTest::newRow("broken picture, found while loading") << dir_.filePath("broken.jpg") << kFormatText;
    QTest::newRow("stream") << "rtsp://127.0.0.1:1/live" << kStreamText;
    QTest::newRow("good picture") << dir_.filePath("pano.jpg") << "";
}

void MainWindowTest::failureNotice() {
    QFETCH(QString, path);
    QFETCH(QString, notice);
    MainWindow window(nullptr, "en_US", dir_.filePath("settings.ini"), QSize(640, 400));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.OpenFile(QString(), path, 0);
    if (notice.isEmpty()) {
        // The picture is on screen once the player has gesture data; no notice by then.
        QWidget* view = window.playerView();
        QVERIFY(view);
        QTest::qWait(1500);
        QVERIFY(!window.failureNotice());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(window.failureNotice() && window.failureNotice()->isVisible(), 10000);
    Feedback* f = window.failureNotice();
    QCOMPARE(f->textLabel()->text(), notice);
    QCOMPARE(f->size(), QSize(400, 200));
    QVERIFY(!f->rightBtn()->isVisible());
    // OK closes it, and the window can report the next failure.
    QTest::mouseClick(f->leftBtn(), Qt::LeftButton);
    QTRY_VERIFY(!window.failureNotice());
    window.NoticePlayFailed();
    QVERIFY(window.failureNotice());
}

void MainWindowTest::oneNoticeAtATime() {
    MainWindow window(nullptr, "en_US", dir_.filePath("settings.ini"), QSize(640, 400));
    window.show();
    window.OpenFile(QString(), dir_.filePath("missing.jpg"), 0);
    QVERIFY(window.failureNotice());
    Feedback* first = window.failureNotice();
    window.OpenFile(QString(), dir_.filePath("notes.mp4"), 0);
    QCOMPARE(window.failureNotice(), first);
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "PlayFailedNotice" && w->isVisible()) ++shown;
    QCOMPARE(shown, 1);
}

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
