#pragma once
// The common frame of the settings dialogs: frameless, a rounded (radius 3) background in
// RGB 238, 238, 238, the 44-pixel title bar, a content area and the white "Cancel" and yellow
// "OK" buttons.
#include <QDialog>
#include <functional>

class QPushButton;
class QVBoxLayout;
class TypeBar;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Runs a dialog; true when accepted. Tests and automation replace exec() with it.
    using Runner = std::function<bool(QDialog*)>;
    static bool Run(QDialog* dialog, const Runner& runner);

    explicit SettingsDialog(QWidget* parent = nullptr);

    TypeBar* titleBar() const { return typeBar_; }
    QPushButton* okButton() const { return okBtn_; }
    QPushButton* cancelButton() const { return cancelBtn_; }

protected:
    QVBoxLayout* content() const { return content_; }
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Taller than its set size when its texts need it (a wrapped note, a long translation).
    void showEvent(QShowEvent* event) override;
    virtual void retranslate();

private:
    TypeBar* typeBar_;
    QVBoxLayout* content_;
    QPushButton* okBtn_;
    QPushButton* cancelBtn_;
};
