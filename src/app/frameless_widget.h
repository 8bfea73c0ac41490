#pragma once
// Main-window base that can go without the window manager's frame: the user then resizes it
// by its right and bottom edges. With a frame (the default) the window manager does that.
#include <QMainWindow>
#include <QPoint>

class FramelessWidget : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kEdge = 4;          // edge zone width
    static constexpr int kCorner = 9;        // corner zone along the other edge
    static constexpr int kDragThreshold = 20;  // a drag shorter than this does not resize

    explicit FramelessWidget(QWidget* parent = nullptr);

    // Frameless look: no window-manager frame, edge resizing of our own.
    void setFrameless(bool on);
    bool isFrameless() const { return frameless_; }
    void setOwnMinimumSize(int width, int height);
    bool isResizing() const { return resizing_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool frameless_ = false;
    bool resizing_ = false;
    bool resizeWidth_ = false;
    bool resizeHeight_ = false;
    QPoint pressPoint_;
    int pressWidth_ = 0;
    int pressHeight_ = 0;
    int minWidth_ = -1;
    int minHeight_ = -1;
};
