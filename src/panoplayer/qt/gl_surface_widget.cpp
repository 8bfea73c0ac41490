// glew.h must come before any Qt GL header.
#include <GL/glew.h>

#include "panoplayer/qt/gl_surface_widget.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QSocketNotifier>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "panoplayer/qt/sphere_plugin.h"

namespace VexaPanoPlayer {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kTwoPiF = 6.2831855f;

// SIGUSR1 prints the picture statistics of every live surface's render (for benchmarks).
std::set<GLSurfaceWidget*> g_liveWidgets;  // GUI thread
int g_statsPipe[2] = {-1, -1};

void onStatsSignal(int) {
    const char c = 1;
    // Nothing to do when the pipe is full: a print is already pending.
    ssize_t ignored = write(g_statsPipe[1], &c, 1);
    (void)ignored;
}

void installStatsSignal() {
    if (g_statsPipe[0] >= 0 || !QCoreApplication::instance()) return;
    if (pipe2(g_statsPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_statsPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buf[64];
        while (read(g_statsPipe[0], buf, sizeof buf) > 0) {
        }
        for (GLSurfaceWidget* w : g_liveWidgets)
            if (w->render()) w->render()->printStatistics();
    });
    struct sigaction sa {};
    sa.sa_handler = onStatsSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
}
}  // namespace

QSurfaceFormat GLSurfaceWidget::preferredFormat() {
    QSurfaceFormat f = QSurfaceFormat::defaultFormat();
    f.setRenderableType(QSurfaceFormat::OpenGL);
    // The shaders are written for the legacy pipeline; a core profile would reject them.
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setDepthBufferSize(24);
    f.setSamples(kSamples);
    return f;
}

GLSurfaceWidget::GLSurfaceWidget(GLSurfaceRender* render, QWidget* parent)
    : GLSurfaceWidget(render, kDefaultIntervalMs, parent) {}

GLSurfaceWidget::GLSurfaceWidget(GLSurfaceRender* render, int intervalMs, QWidget* parent)
    : QOpenGLWidget(parent), render_(render), intervalMs_(intervalMs > 0 ? intervalMs : kDefaultIntervalMs) {
    setFormat(preferredFormat());
    g_liveWidgets.insert(this);
    connect(this, &QOpenGLWidget::frameSwapped, this, [this] {
        if (render_ && glReady_) render_->onFrameSwapped();
    });
}

GLSurfaceWidget::~GLSurfaceWidget() {
    g_liveWidgets.erase(this);
    if (timer_) timer_->stop();
    if (render_) render_->setRepaintRequest(nullptr);
    releaseSurface();
    if (render_ && render_->getGestureListener() == this) render_->setGestureListener(nullptr);
}

void GLSurfaceWidget::releaseSurface() {
    if (!render_ || !glReady_) return;
    // GL objects of the render go with the context, while it is still current.
    makeCurrent();
    render_->onSurfaceDestroyed();
    doneCurrent();
    glReady_ = false;
}

void GLSurfaceWidget::detachRender() {
    if (timer_) timer_->stop();
    if (render_) render_->setRepaintRequest(nullptr);
    releaseSurface();
    if (render_ && render_->getGestureListener() == this) render_->setGestureListener(nullptr);
    render_ = nullptr;
}

void GLSurfaceWidget::initializeGL() {
    if (!render_) return;
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glewExperimental = GL_TRUE;
    const GLenum err = glewInit();
    // GLEW built for GLX reports a missing GLX display under EGL, after loading the core entry points.
#ifdef GLEW_ERROR_NO_GLX_DISPLAY
    const bool loaded = err == GLEW_OK || err == GLEW_ERROR_NO_GLX_DISPLAY;
#else
    const bool loaded = err == GLEW_OK;
#endif
    if (!loaded || !glCreateShader) {
        std::printf("GLSurfaceWidget: GLEW failed to load the OpenGL entry points: %s\n",
                    reinterpret_cast<const char*>(glewGetErrorString(err)));
        glReady_ = false;
        return;
    }
    glReady_ = true;
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    if (maxTexture > 0) SpherePlugin::setMaxTextureSize(maxTexture);

    render_->setGestureListener(this);
    render_->setDefaultFrameBufferObject(int(defaultFramebufferObject()));
    render_->onSurfaceCreated();
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &GLSurfaceWidget::releaseSurface,
            Qt::UniqueConnection);

    if (!timer_) {
        timer_ = new QTimer(this);
        connect(timer_, &QTimer::timeout, this, &GLSurfaceWidget::UpdateView);
    }
    // Painted when something changed: a new picture or a queued task (asked for from any
    // thread), a gesture, a resize; the timer runs only while the view moves by itself.
    render_->setRepaintRequest([this] {
        QMetaObject::invokeMethod(this, [this] { UpdateView(); }, Qt::QueuedConnection);
    });
    render_->setSurfaceVisible(isVisible());
    installStatsSignal();
    update();
}

void GLSurfaceWidget::updateContinuous() {
    if (!timer_) return;
    const bool moving = dragYawSpeed_ != 0 || dragPitchSpeed_ != 0 || wheelPending_ ||
                        (render_ && glReady_ && render_->wantsContinuousRedraw());
    if (moving && playing_) {
        if (!timer_->isActive()) timer_->start(intervalMs_);
    } else if (timer_->isActive()) {
        timer_->stop();
    }
}

void GLSurfaceWidget::showEvent(QShowEvent* event) {
    if (render_) render_->setSurfaceVisible(true);
    QOpenGLWidget::showEvent(event);
}

void GLSurfaceWidget::hideEvent(QHideEvent* event) {
    if (render_) render_->setSurfaceVisible(false);
    QOpenGLWidget::hideEvent(event);
}

void GLSurfaceWidget::passSurfaceSize() {
    // Device pixels, with the fractional ratio of the screen the widget is on.
    const qreal ratio = devicePixelRatioF();
    const int w = int(std::lround(width() * ratio));
    const int h = int(std::lround(height() * ratio));
    render_->setDefaultFrameBufferObject(int(defaultFramebufferObject()));
    if (w != lastWidth_ || h != lastHeight_) {
        lastWidth_ = w;
        lastHeight_ = h;
        render_->onSurfaceChanged(w, h);
    }
}

void GLSurfaceWidget::resizeGL(int, int) {
    if (!render_ || !glReady_) return;
    passSurfaceSize();
}

void GLSurfaceWidget::paintGL() {
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!render_ || !glReady_) return;
    // The widget's framebuffer is recreated on resize and screen changes: hand over the
    // current one every frame rather than the id seen at creation.
    passSurfaceSize();
    glEnable(GL_MULTISAMPLE);
    render_->onDrawFrame();
    updateContinuous();
}

void GLSurfaceWidget::UpdateView() {
    if (playing_) update();
}

void GLSurfaceWidget::setPlaying(bool playing) {
    playing_ = playing;
    if (playing_) update();
    updateContinuous();
}

void GLSurfaceWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressPoint_ = event->pos();
    QOpenGLWidget::mousePressEvent(event);
}

void GLSurfaceWidget::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::LeftButton) {
        // Joystick-like: the offset from the press point sets a turning speed that stays
        // while the button is held.
        dragYawSpeed_ = std::clamp((pressPoint_.x() - event->pos().x()) * kDragSpeedPerPixel, -kMaxDragSpeed, kMaxDragSpeed);
        dragPitchSpeed_ = std::clamp((event->pos().y() - pressPoint_.y()) * kDragSpeedPerPixel, -kMaxDragSpeed, kMaxDragSpeed);
        UpdateView();
        updateContinuous();
    }
    QOpenGLWidget::mouseMoveEvent(event);
}

void GLSurfaceWidget::mouseReleaseEvent(QMouseEvent* event) {
    dragYawSpeed_ = 0;
    dragPitchSpeed_ = 0;
    wheelSteps_ = 0;
    wheelPending_ = false;
    updateContinuous();
    QOpenGLWidget::mouseReleaseEvent(event);
}

void GLSurfaceWidget::mouseDoubleClickEvent(QMouseEvent* event) { QOpenGLWidget::mouseDoubleClickEvent(event); }

void GLSurfaceWidget::wheelEvent(QWheelEvent* event) {
    wheelSteps_ = double(event->angleDelta().y() / 8);
    wheelPending_ = true;
    UpdateView();
    event->accept();
}

void GLSurfaceWidget::enterEvent(QEvent* event) {
    setCursor(Qt::ArrowCursor);
    QOpenGLWidget::enterEvent(event);
}

void GLSurfaceWidget::onGestureRequestData(GestureData* data, bool flat) {
    if (!data) return;
    if (flat) {
        data->interacting = 1;
        if (wheelPending_) {
            data->scale = float(double(data->scale) + (wheelSteps_ / 15.0) * 0.08);
            wheelSteps_ = 0;
            wheelPending_ = false;
        }
        data->offsetX = float(double(data->offsetX) - dragYawSpeed_);
        data->offsetY = float(double(data->offsetY) - dragPitchSpeed_);
        return;
    }
    data->offsetX = 0;
    data->offsetY = 0;
    data->scale = 1;
    double pitch = double(data->pitch) + dragPitchSpeed_;
    if (pitch < -kPi)
        pitch = -kPi;
    else if (pitch > kPi)
        pitch = kPi;
    data->pitch = float(pitch);
    data->roll = 0;
    float yaw = float(std::fmod(double(data->yaw) - dragYawSpeed_, double(kTwoPiF)));
    // Rounding to float may land exactly on 2*pi; keep the angle strictly inside.
    if (std::fabs(yaw) >= kTwoPiF) yaw = 0.f;
    data->yaw = yaw;
    data->interacting = (dragPitchSpeed_ != 0 || dragYawSpeed_ != 0 || wheelPending_) ? 1 : 0;
    if (wheelPending_) {
        data->fov = float(double(data->fov) - 0.5 * wheelSteps_);
        wheelSteps_ = 0;
        wheelPending_ = false;
    }
}

}  // namespace VexaPanoPlayer
