#pragma once
// A plain-text label that wraps anywhere: between words where it can, inside a word where it
// must, so a long path, file name or serial number takes more lines instead of running out of
// its dialog. It asks its layout for the height its lines need. Aligned as set (left and top
// by default).
#include <QLabel>

class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
