#pragma once
// Play settings: automatic rotation and automatic switching of the view mode, kept in
// "PlaySet.ini" (keys "/rotation" and "/mode", "true" or "false").
//
// The window applies them: rotation on -> the player's automatic rotation with horizontal
// speed kRotationSpeed and pause time kPauseTime; mode on -> a kModeSwitchMs timer into the
// automatic view-mode switch.
#include <QString>

#include "settings_dialog.h"

class QToolButton;

struct PlaySettings {
    bool rotation = false;
    bool mode = false;
    bool operator==(const PlaySettings& o) const { return rotation == o.rotation && mode == o.mode; }
};

namespace playset {

constexpr double kRotationSpeed = 0.35;
constexpr double kPauseTime = 1.0;
constexpr int kModeSwitchMs = 7000;

// "PlaySet.ini" in the data folder.
QString DefaultPath();
// Reads the flags: "true" and "false" set them, an empty (missing) value turns the flag off
// and writes "false" for it, anything else leaves the flag as it was.
void Read(const QString& path, PlaySettings* flags);
bool Write(const QString& path, const PlaySettings& flags);

}  // namespace playset

class PlaySetDialog : public SettingsDialog {
    Q_OBJECT
public:
    static const char* kOffStyle;
    static const char* kOnStyle;

    explicit PlaySetDialog(QWidget* parent = nullptr);

    void SetFilePath(const QString& path) { path_ = path; }
    // Starts from the given flags, then reads the file over them.
    void ReadPlaySetFile(const PlaySettings& current = PlaySettings());
    bool WritePlaySetFile();
    // The dialog's working copy; the caller's settings change only when the dialog is accepted.
    PlaySettings Settings() const { return flags_; }

    // Opens the dialog on the file: on OK writes it and stores the choice in *settings (true);
    // on Cancel leaves *settings and the file as they were (false).
    static bool Edit(QWidget* parent, const QString& path, PlaySettings* settings, const Runner& runner = {});

    QToolButton* rotationButton() const { return rotationBtn_; }
    QToolButton* modeButton() const { return modeBtn_; }

public slots:
    void OnRotationBtnClicked();
    void OnModeBtnClicked();

protected:
    void retranslate() override;

private:
    void showFlags();

    QString path_;
    PlaySettings flags_;
    class QLabel* rotationLabel_;
    class QLabel* modeLabel_;
    QToolButton* rotationBtn_;
    QToolButton* modeBtn_;
};
