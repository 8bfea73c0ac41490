// The view the main window hosts: every player report reaches the GUI thread as a signal
// tagged with the medium current when it was made.
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "panoplayer/pano_player.h"
#include "player_view.h"

using namespace VexaPanoPlayer;

// Each test function builds its own window and PlayerView, so no view or player state carries from
// one test to the next.
class PlayerViewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void reportsReachGuiThreadTagged();
    void pictureLoadsAndBrokenPictureFails();

private:
    // Holds the two pictures made in initTestCase; both test functions read them, and
    // QTemporaryDir removes the folder when the test object is destroyed.
    QTemporaryDir dir_;
};

void PlayerViewTest::initTestCase() {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=256x128", "-frames:v", "1",
                            dir_.filePath("pano.jpg")});
    // waitForFinished also returns false when ffmpeg cannot be started, so a missing ffmpeg fails
    // here rather than in the picture test.
    QVERIFY(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0);
    QFile bad(dir_.filePath("broken.jpg"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // The file exists and is not empty, but its content cannot decode as a picture, so playing it
    // must end in an error status.
    bad.write("\xff\xd8\xff\xe0 this is no picture");
}

void PlayerViewTest::reportsReachGuiThreadTagged() {
    QWidget window;
    PlayerView* view = playerview::create(&window);
    QVERIFY(view && view->player());
    QCOMPARE(playerview::player(view), view->player());
    // A widget that is not a PlayerView yields no player.
    QVERIFY(!playerview::player(&window));
    // Every report emitted after this carries 7 as its medium tag, which is checked below.
    view->setMedium(7);
    QThread* gui = QThread::currentThread();
    QThread* seen = nullptr;
    quint64 tag = 0;
    int status = -1;
    connect(view, &PlayerView::playerStatus, [&](int s, QString, quint64 m) {
        seen = QThread::currentThread();
        status = s;
        tag = m;
    });
    qint64 position = -1, duration = -1;
    connect(view, &PlayerView::playerProgress, [&](qint64 p, qint64 d, quint64) { position = p; duration = d; });
    // The callbacks run on a plain thread that is joined before any check, so a direct emission
    // would already have set status; only a queued delivery leaves it at -1.
    std::thread([view] {
        view->onPanoPlayerPluginStatusChanged(PanoPluginStatus_FINISH, "x");
        // Arguments 1000, 0, 5000 must arrive as position 1000 and duration 5000; the middle value
        // is not checked.
        view->onPanoPlayerPluginProgressChanged(1000, 0, 5000);
    }).join();
    // Nothing arrives on the reporting thread itself.
    QCOMPARE(status, -1);
    // QTRY_COMPARE runs the event loop until the queued signal is delivered or the default timeout
    // passes.
    QTRY_COMPARE(status, int(PanoPluginStatus_FINISH));
    QCOMPARE(seen, gui);
    QCOMPARE(tag, quint64(7));
    QTRY_COMPARE(position, qint64(1000));
    QCOMPARE(duration, qint64(5000));
}

void PlayerViewTest::pictureLoadsAndBrokenPictureFails() {
    QWidget window;
    window.resize(320, 200);
    PlayerView* view = playerview::create(&window);
    view->resize(320, 200);
    window.show();
    QSignalSpy status(view, &PlayerView::playerStatus);
    QSignalSpy loaded(view, &PlayerView::playerLoaded);
    PanoramaData data;
    data.image.type = PanoImageType_SPHERE;
    data.image.urls = {dir_.filePath("pano.jpg").toStdString()};
    view->player()->play(data);
    // Decoding happens asynchronously, so each wait allows up to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), 10000);
    // takeFirst removes only the first recorded status; the broken-picture check below reads
    // whatever status is first in the spy after that.
    QCOMPARE(status.takeFirst().at(0).toInt(), int(PanoPluginStatus_PREPARED));
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 10000);

    data.image.urls = {dir_.filePath("broken.jpg").toStdString()};
    view->player()->play(data);
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), 10000);
    QCOMPARE(status.takeFirst().at(0).toInt(), int(PanoPluginStatus_ERROR));
}

QTEST_MAIN(PlayerViewTest)
#include "player_view_test.moc"
