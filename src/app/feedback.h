/*
 * Declares the message dialog: setters for the text, the title and each button, the choice between
 * popup and dialog windows, accessors for its parts and the two button signals. It handles
 * painting, keys, language changes, showing and its parent window's events.
 */
#pragma once
// The shell's message dialog: a title bar, a text and up to two buttons, shown with exec().
#include <QDialog>

class QLabel;
class QPushButton;
class TypeBar;

class Feedback : public QDialog {
    Q_OBJECT
public:
    explicit Feedback(QWidget* parent = nullptr);

    void SetText(const QString& text);
    void SetTitleText(const QString& text);
    void SetLeftBtnShown(bool shown);
    void SetRightBtnShown(bool shown);
    void SetLeftBtnText(const QString& text);
    void SetRightBtnText(const QString& text);
    void UseDialogType();
    void UsePopupType();
    void SetHtmlText(const QString& text);

    TypeBar* titleBar() const { return typeBar_; }
    QLabel* textLabel() const { return text_; }
    QPushButton* leftBtn() const { return leftBtn_; }
    QPushButton* rightBtn() const { return rightBtn_; }

signals:
    void LeftBtnClicked();
    void RightBtnClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    void applyFlags(Qt::WindowFlags kind);
    void centreOnParent();

    TypeBar* typeBar_;
    QLabel* text_;
    QPushButton* leftBtn_;
    QPushButton* rightBtn_;
    // Set once a caller gives the button text, so that retranslate leaves it alone.
    bool leftTextSet_ = false;
    bool rightTextSet_ = false;
    // The top-level window the event filter is installed on, so the dialog follows its moves.
    QWidget* watchedWindow_ = nullptr;
};
