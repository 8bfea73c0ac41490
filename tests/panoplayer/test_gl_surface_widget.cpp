// The surface widget under a display: gestures from synthetic mouse and wheel events, and
// the real player drawing a picture into it (screenshots, resize).
#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>
#include <cmath>

#include "panoplayer/pano_player.h"
#include "panoplayer/qt/gl_surface_widget.h"
#include "panoplayer/qt/qt_plugins.h"

using namespace VexaPanoPlayer;

namespace {

// Used as the bound that yaw must stay below during continuous turning.
constexpr double kTwoPi = 6.283185307179586;

// A render that is never drawn: gesture tests only need the widget's state.
class IdleRender : public GLSurfaceRender {
public:
    void onSurfaceCreated() override {}
    void onDrawFrame() override {}
};

// Only fov and scale are set; yaw, pitch, roll, offsets and interacting start at zero.
GestureData camera(float fov = 60) {
    GestureData g{};
    g.fov = fov;
    g.scale = 1;
    return g;
}

// sendEvent delivers synchronously, so the widget's state is updated when it returns.
void send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A vertical angle delta at a fixed position, with no pixel delta and no inversion.
void wheel(QWidget* w, int delta) {
    const QPoint pos(50, 50);
    QWheelEvent e(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

struct ShotCatcher : ScreenShotListener {
    // Copies width*height*4 RGBA bytes; `count` lets the test wait until the callback has run.
    void onScreenShotFinished(ScreenShot* s) override {
        width = s->width;
        height = s->height;
        if (s->data) pixels.assign(s->data, s->data + size_t(s->width) * s->height * 4);
        ++count;
    }
    // RGBA at (x, y), y counted from the top.
    QColor at(int x, int y) const {
        // For width 4, pixel (1, 2) starts at byte (2·4 + 1)·4 = 36.
        const uint8_t* p = pixels.data() + (size_t(y) * width + x) * 4;
        return QColor(p[0], p[1], p[2]);
    }
    int width = 0, height = 0, count = 0;
    std::vector<uint8_t> pixels;
};

}  // namespace

class GLSurfaceWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void dragSpeeds_data();
    void dragSpeeds();
    void holdKeepsTurningReleaseStops();
    void wheelSteps_data();
    void wheelSteps();
    void flatViewPansAndScales();
    void yawStaysWithinTwoPi();
    void playerDrawsPictureAndScreenshotsSurviveResize();
};

void GLSurfaceWidgetTest::dragSpeeds_data() {
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::addColumn<double>("yawSpeed");
    QTest::addColumn<double>("pitchSpeed");
    // 0.0005 per pixel, with yaw against the drag: 100 px right gives -0.05 and 40 px down gives
    // 0.02.
    QTest::newRow("right 100 px") << 100 << 0 << -0.05 << 0.0;
    QTest::newRow("left 100 px") << -100 << 0 << 0.05 << 0.0;
    QTest::newRow("down 40 px") << 0 << 40 << 0.0 << 0.02;
    // Unclamped these would be 10 (20000 × 0.0005); the speeds are capped at 3.0.
    QTest::newRow("clamped") << -20000 << 20000 << 3.0 << 3.0;
}

// The speed comes from the offset between the press point and the latest move.
void GLSurfaceWidgetTest::dragSpeeds() {
    QFETCH(int, dx);
    QFETCH(int, dy);
    QFETCH(double, yawSpeed);
    QFETCH(double, pitchSpeed);
    IdleRender render;
    GLSurfaceWidget w(&render);
    const QPoint press(200, 150);
    send(&w, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    send(&w, QEvent::MouseMove, press + QPoint(dx, dy), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(w.dragYawSpeed(), yawSpeed);
    QCOMPARE(w.dragPitchSpeed(), pitchSpeed);
    // Moving with another button held (or none) leaves the speeds alone.
    send(&w, QEvent::MouseMove, press, Qt::NoButton, Qt::LeftButton | Qt::RightButton);
    QCOMPARE(w.dragYawSpeed(), yawSpeed);
}

// Press at (100,100), move to (200,80): a yaw speed of -0.05 moves yaw by +0.05, and a pitch speed
// of -0.01 moves pitch by -0.01 per frame.
void GLSurfaceWidgetTest::holdKeepsTurningReleaseStops() {
    IdleRender render;
    GLSurfaceWidget w(&render);
    send(&w, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
    send(&w, QEvent::MouseMove, QPoint(200, 80), Qt::NoButton, Qt::LeftButton);
    GestureData g = camera();
    w.onGestureRequestData(&g, false);
    QVERIFY(std::fabs(g.yaw - 0.05f) < 1e-6);
    QVERIFY(std::fabs(g.pitch + 0.01f) < 1e-6);
    QCOMPARE(g.interacting, 1);
    w.onGestureRequestData(&g, false);  // no new event: the view keeps turning
    QVERIFY(std::fabs(g.yaw - 0.10f) < 1e-6);
    // After the release yaw stays at 0.10 and interacting drops back to 0.
    send(&w, QEvent::MouseButtonRelease, QPoint(200, 80), Qt::LeftButton, Qt::NoButton);
    w.onGestureRequestData(&g, false);
    QVERIFY(std::fabs(g.yaw - 0.10f) < 1e-6);
    QCOMPARE(g.interacting, 0);
    QCOMPARE(g.roll, 0.f);
}

void GLSurfaceWidgetTest::wheelSteps_data() {
    QTest::addColumn<int>("delta");
    QTest::addColumn<float>("fov");
    // 7.5 degrees per 120-unit notch from a fov of 60; forward narrows the view.
    QTest::newRow("one notch forward zooms in") << 120 << 52.5f;
    QTest::newRow("one notch back") << -120 << 67.5f;
    // 7 units is 7/120 × 7.5 ≈ 0.44 degrees, below one degree, so fov stays 60.
    QTest::newRow("fine wheel below one degree") << 7 << 60.f;
    // Three notches give 60 - 22.5 = 37.5.
    QTest::newRow("three notches") << 360 << 37.5f;
}

void GLSurfaceWidgetTest::wheelSteps() {
    QFETCH(int, delta);
    QFETCH(float, fov);
    IdleRender render;
    GLSurfaceWidget w(&render);
    wheel(&w, delta);
    // The wheel is pending until a frame consumes it.
    QVERIFY(w.wheelPending());
    GestureData g = camera(60);
    w.onGestureRequestData(&g, false);
    QCOMPARE(g.fov, fov);
    QCOMPARE(g.interacting, 1);
    // The second frame changes nothing and reports no interaction.
    w.onGestureRequestData(&g, false);  // applied on one frame only
    QCOMPARE(g.fov, fov);
    QCOMPARE(g.interacting, 0);
}

void GLSurfaceWidgetTest::flatViewPansAndScales() {
    IdleRender render;
    GLSurfaceWidget w(&render);
    GestureData g = camera();
    g.yaw = 0.3f;
    // In the flat view a forward notch scales by 1.08 instead of changing fov.
    wheel(&w, 120);
    w.onGestureRequestData(&g, true);
    QVERIFY(std::fabs(g.scale - 1.08f) < 1e-6);
    QCOMPARE(g.interacting, 1);
    w.onGestureRequestData(&g, true);
    QVERIFY(std::fabs(g.scale - 1.08f) < 1e-6);

    send(&w, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
    send(&w, QEvent::MouseMove, QPoint(140, 120), Qt::NoButton, Qt::LeftButton);
    w.onGestureRequestData(&g, true);
    QVERIFY(std::fabs(g.offsetX - 0.02f) < 1e-6);   // offsetX -= (100 - 140) * 0.0005
    QVERIFY(std::fabs(g.offsetY + 0.01f) < 1e-6);   // offsetY -= (120 - 100) * 0.0005
    QCOMPARE(g.yaw, 0.3f);                          // angles untouched in the flat view

    // Back in a sphere view the flat values are reset.
    w.onGestureRequestData(&g, false);
    // Scale and offsets are reset once a sphere frame is requested.
    QCOMPARE(g.scale, 1.f);
    QCOMPARE(g.offsetX, 0.f);
}

// Drags from (0,0) to a far point give a yaw speed of 3217 × 0.0005 ≈ 1.61 and a pitch speed
// capped at 3. Starting just inside ±2π and turning outward, yaw must stay within 2π and pitch
// within π for 20000 frames in each direction.
void GLSurfaceWidgetTest::yawStaysWithinTwoPi() {
    IdleRender render;
    GLSurfaceWidget w(&render);
    for (int dir : {-1, 1}) {
        send(&w, QEvent::MouseButtonPress, QPoint(0, 0), Qt::LeftButton, Qt::LeftButton);
        send(&w, QEvent::MouseMove, QPoint(dir * 3217, dir * 20000), Qt::NoButton, Qt::LeftButton);
        GestureData g = camera();
        g.yaw = float(dir * 6.2831850);
        for (int i = 0; i < 20000; ++i) {
            w.onGestureRequestData(&g, false);
            QVERIFY2(std::fabs(g.yaw) < kTwoPi, qPrintable(QString("yaw %1 at frame %2").arg(g.yaw).arg(i)));
            QVERIFY(std::fabs(g.pitch) <= float(M_PI));
        }
        send(&w, QEvent::MouseButtonRelease, QPoint(0, 0), Qt::LeftButton, Qt::NoButton);
    }
}

// Draws a flat 512x256 picture of green 0xC0 (192) through the real player, and at each of two
// sizes checks that a requested screenshot and the widget's own grab both show it at the right
// device-pixel size.
void GLSurfaceWidgetTest::playerDrawsPictureAndScreenshotsSurviveResize() {
    QTemporaryDir dir;
    const QString picture = dir.filePath("green.png");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x00C000:size=512x256", "-frames:v",
                            "1", picture});
    QVERIFY(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0);

    // Counts finished render passes, so the test can tell that a new pass ran after the screenshot
    // request.
    struct PassCounter : IPanoPlayerRenderEventListener {
        void onPanoPlayerRenderBefore() override {}
        void onPanoPlayerRenderAfter() override { ++passes; }
        int passes = 0;
    } counter;
    PanoPlayer player;
    registerQtPlugins(&player);
    player.setPanoPlayerRenderEventListener(&counter);
    GLSurfaceWidget w(&player);
    w.resize(320, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The player can only draw once the widget's GL context is ready.
    QTRY_VERIFY_WITH_TIMEOUT(w.glReady(), 5000);

    PanoramaData data;
    data.image.type = 1;
    data.image.urls = {picture.toStdString()};
    player.play(data);
    // Gesture data exists once the player has started showing the picture.
    QTRY_VERIFY_WITH_TIMEOUT(player.getcurrentGestureData() != nullptr, 10000);

    for (QSize size : {QSize(320, 200), QSize(480, 260)}) {
        // Pass count before the resize and the shot, compared after the shot arrives.
        const int passes = counter.passes;
        w.resize(size);
        ShotCatcher shot;
        // Once the picture has been drawn, the shot (taken in a draw pass the request asks
        // for, after the resize) shows it.
        QTRY_VERIFY_WITH_TIMEOUT(player.statistics().painted >= 1, 10000);
        player.getScreenShot(&shot);
        QTRY_COMPARE_WITH_TIMEOUT(shot.count, 1, 5000);
        // The shot comes from a pass run after the request, so the count must have grown.
        QVERIFY(counter.passes > passes);
        // The widget's framebuffer is made anew on resize (multisampled, so the shot is resolved).
        qInfo("surface framebuffer %u at %dx%d, ratio %.2f, shot %dx%d", w.defaultFramebufferObject(), size.width(),
              size.height(), w.devicePixelRatioF(), shot.width, shot.height);
        // Device pixels at the screen's (possibly fractional) ratio.
        const qreal dpr = w.devicePixelRatioF();
        // Device pixels: 320 at a ratio of 1.25 gives 400.
        QCOMPARE(shot.width, int(std::lround(size.width() * dpr)));
        QCOMPARE(shot.height, int(std::lround(size.height() * dpr)));
        const QColor c = shot.at(shot.width / 2, shot.height / 2);
        // The colour's green of 192 clears 150 with room for filtering, and red and blue stay near
        // 0.
        QVERIFY2(c.green() > 150 && c.red() < 40 && c.blue() < 40,
                 qPrintable(QString("centre %1,%2,%3 at %4x%5").arg(c.red()).arg(c.green()).arg(c.blue())
                                .arg(size.width()).arg(size.height())));
        // The widget's own read-back agrees.
        const QImage grabbed = w.grabFramebuffer();
        const QColor g = grabbed.pixelColor(grabbed.width() / 2, grabbed.height() / 2);
        QVERIFY2(g.green() > 150 && g.red() < 40, qPrintable(QString("grab %1,%2,%3").arg(g.red()).arg(g.green()).arg(g.blue())));
    }
}

QTEST_MAIN(GLSurfaceWidgetTest)
#include "test_gl_surface_widget.moc"
