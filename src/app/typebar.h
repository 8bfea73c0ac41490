#pragma once
// The 44-pixel title bar across the top of every frameless dialog of the shell.
#include <QPoint>
#include <QWidget>

class QLabel;
class QPushButton;

class TypeBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    explicit TypeBar(QWidget* parent = nullptr);

    void SetTitleText(const QString& text);
    QString TitleText() const;
    void SetCloseBtnVisible(bool visible);
    bool IsCloseBtnVisible() const;

signals:
    void CloseBtnClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* title_;
    QPushButton* closeBtn_;
    bool dragging_ = false;
    QPoint dragOffset_;  // cursor position relative to the window's top-left corner
};
