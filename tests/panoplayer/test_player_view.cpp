// The view the main window hosts: what it opens, and how load failures reach the window.
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app/player_view.h"
#include "panoplayer/pano_player.h"

// Qt Test runs initTestCase once before the other private slots, so every case can rely on the
// media files it writes into dir_.
class PlayerViewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void refusesWhatItCannotPlay();
    void playsMoviesAndPausesWithSpace();
    void reportsPreparedAndErrorsOnGuiThread();

private:
    // Holds the generated media for all cases; the directory and its files are removed when the
    // test object is destroyed.
    QTemporaryDir dir_;
};

void PlayerViewTest::initTestCase() {
    // ffmpeg must be on the PATH: if it cannot start, waitForFinished returns false and the set-up
    // fails.
    QProcess ffmpeg;
    // A single 256x128 still, twice as wide as it is high.
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=256x128", "-frames:v", "1",
                            dir_.filePath("pano.jpg")});
    QVERIFY(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0);
    // One second at 5 fps gives a five-frame movie.
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x32:rate=5", "-t", "1",
                            dir_.filePath("clip.mp4")});
    QVERIFY(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0);
    QFile bad(dir_.filePath("broken.jpg"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // The bytes written are no valid picture; the file is flushed and closed when bad goes out of
    // scope, before any case reads it.
    bad.write("\xff\xd8\xff\xe0 this is no picture");
}

void PlayerViewTest::refusesWhatItCannotPlay() {
    QWidget window;
    QWidget* view = playerview::create(&window);
    QVERIFY(view);
    QVERIFY(playerview::player(view));
    // player() returns null for a widget that create() did not make, and open() refuses such a
    // widget too.
    QVERIFY(!playerview::player(&window));
    QVERIFY(!playerview::open(view, dir_.filePath("missing.jpg"), 0));
    QVERIFY(!playerview::open(view, QString(), 0));
    QVERIFY(!playerview::open(&window, dir_.filePath("pano.jpg"), 0));
}

// Movies go to the video plug-in: prepared, then Space pauses through the plug-in; a stream
// nobody serves ends in the error status.
void PlayerViewTest::playsMoviesAndPausesWithSpace() {
    QWidget window;
    window.resize(320, 200);
    QWidget* view = playerview::create(&window);
    view->resize(320, 200);
    window.show();
    QSignalSpy spy(view, SIGNAL(playerStatus(int, QString)));
    // The lambda looks through every recorded status, so the order of arrival and any intermediate
    // statuses do not matter.
    auto has = [&spy](int status) {
        for (const QList<QVariant>& s : spy)
            if (s.at(0).toInt() == status) return true;
        return false;
    };
    QVERIFY(playerview::open(view, dir_.filePath("clip.mp4"), 0));
    QTRY_VERIFY_WITH_TIMEOUT(has(0), 10000);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(has(2), 10000);
    // Clearing the spy means has(6) can match only a status that follows the stream open, not one
    // from the movie.
    spy.clear();
    // open() still returns true here, because the failure to connect to port 1 arrives later as a
    // status.
    QVERIFY(playerview::open(view, "rtsp://127.0.0.1:1/live", 0));
    QTRY_VERIFY_WITH_TIMEOUT(has(6), 20000);
}

void PlayerViewTest::reportsPreparedAndErrorsOnGuiThread() {
    QWidget window;
    window.resize(320, 200);
    QWidget* view = playerview::create(&window);
    view->resize(320, 200);
    window.show();
    QSignalSpy spy(view, SIGNAL(playerStatus(int, QString)));
    QVERIFY(playerview::open(view, dir_.filePath("pano.jpg"), 0));
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 10000);
    // takeFirst removes the still's status, so the next wait sees only what the broken file
    // produces.
    QCOMPARE(spy.takeFirst().at(0).toInt(), 0);
    // The gesture data becomes available some time after the status, so it is polled separately.
    QTRY_VERIFY_WITH_TIMEOUT(playerview::player(view)->getcurrentGestureData() != nullptr, 10000);

    QVERIFY(playerview::open(view, QUrl::fromLocalFile(dir_.filePath("broken.jpg")).toString(), 1));
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 10000);
    const QList<QVariant> error = spy.takeFirst();
    QCOMPARE(error.at(0).toInt(), 6);
    // The error carries a fixed message rather than the file's name or the cause.
    QCOMPARE(error.at(1).toString(), QString("player error"));
}

QTEST_MAIN(PlayerViewTest)
#include "test_player_view.moc"
