#pragma once
// The OpenGL widget the panorama is drawn in: repaint timer, surface life cycle for a
// GLSurfaceRender, and mouse gestures turned into camera changes.
#include <QOpenGLWidget>
#include <QPoint>

#include "panoplayer/gl_surface_render.h"
#include "panoplayer/listeners.h"

class QTimer;

namespace VexaPanoPlayer {

class GLSurfaceWidget : public QOpenGLWidget, public IGestureListener {
    Q_OBJECT
public:
    static constexpr int kDefaultIntervalMs = 30;
    // Multisampling of the surface. Measured under Mesa's software GL with the window at
    // 1100x658 while dragging: 19 ms of CPU per repaint without multisampling, 37 ms with 4
    // samples, 46 ms with 16. The sphere fills the view in most modes, so there are few
    // edges to smooth: none.
    static constexpr int kSamples = 0;
    // Drag speed per pixel of pointer offset from the press point (radians per frame).
    static constexpr double kDragSpeedPerPixel = 0.0005;
    static constexpr double kMaxDragSpeed = 3.0;

    explicit GLSurfaceWidget(GLSurfaceRender* render, QWidget* parent = nullptr);
    GLSurfaceWidget(GLSurfaceRender* render, int intervalMs, QWidget* parent = nullptr);
    ~GLSurfaceWidget() override;

    void onGestureRequestData(GestureData* data, bool flat) override;

    void pause() {}
    void resume() {}
    void close() {}

    GLSurfaceRender* render() const { return render_; }
    bool glReady() const { return glReady_; }
    int intervalMs() const { return intervalMs_; }
    bool isPlaying() const { return playing_; }
    double dragYawSpeed() const { return dragYawSpeed_; }
    double dragPitchSpeed() const { return dragPitchSpeed_; }
    double wheelSteps() const { return wheelSteps_; }
    bool wheelPending() const { return wheelPending_; }

    // The format the widget asks for: desktop GL, compatibility profile, depth 24, multisampled.
    static QSurfaceFormat preferredFormat();

public slots:
    void UpdateView();
    void setPlaying(bool playing);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

protected:
    // Releases the render's GL objects and forgets the render; for owners that destroy
    // the render before this widget.
    void detachRender();

private:
    void releaseSurface();
    void passSurfaceSize();
    // Keeps the repaint timer running only while the picture moves without new input.
    void updateContinuous();

    GLSurfaceRender* render_;
    QPoint pressPoint_;
    double dragYawSpeed_ = 0;
    double dragPitchSpeed_ = 0;
    double wheelSteps_ = 0;
    bool wheelPending_ = false;
    int intervalMs_;
    bool playing_ = true;
    bool glReady_ = false;
    QTimer* timer_ = nullptr;
    int lastWidth_ = -1;
    int lastHeight_ = -1;
};

}  // namespace VexaPanoPlayer
