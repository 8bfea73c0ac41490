#pragma once
// The shell's features behind the main window's menus, bar and panel: the play list, the
// export, the settings dialogs, file information, capture, help, About and the update check.
// Made once after the window; every feature is reached through the window's signals and
// hooks, so the window itself knows none of them.
#include <QObject>
#include <QPointer>
#include <QString>

#include "decode_set.h"
#include "play_set.h"

class ExportButtonAnimation;
class ExportFlow;
class MainWindow;
class Play_List;
class UpdateChecker;

class ShellWiring : public QObject {
    Q_OBJECT
public:
    // Reads the play and decoder settings into the window and connects every feature.
    ShellWiring(MainWindow* window, const QString& locale, const QString& settingsPath);
    ~ShellWiring() override;

    // Start-up steps, in this order around the window: the play list before the window shows,
    // the update check after the medium named on the command line.
    bool LoadPlayList();
    void CheckForUpdate();

    Play_List* playList() const { return playList_; }
    ExportFlow* exportFlow() const { return exportFlow_; }
    UpdateChecker* updateChecker() const { return updateChecker_; }
    PlaySettings playSettings() const { return playSettings_; }
    decodeset::Choice decodeChoice() const { return decodeChoice_; }

public slots:
    void OnExport();
    void OnCapture();
    void OnFileInformation();
    void OnLanguage();
    void OnDecode();
    void OnPlaySet();
    void OnHelp();
    void OnAbout();

private:
    QPointer<MainWindow> window_;
    QString locale_;
    QString settingsPath_;
    Play_List* playList_ = nullptr;
    ExportFlow* exportFlow_ = nullptr;
    ExportButtonAnimation* exportAnimation_ = nullptr;
    UpdateChecker* updateChecker_ = nullptr;
    PlaySettings playSettings_;
    decodeset::Choice decodeChoice_;
};
