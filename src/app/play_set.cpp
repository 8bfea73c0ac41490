/*
 * Loads and saves two on/off play options in an INI file and offers a dialog to toggle them. Edit
 * drives the round: it seeds the dialog with the caller's settings, lets the file override them,
 * runs the dialog, and on acceptance writes the file and copies the result back. The dialog keeps
 * the working values in flags_; each click flips one and showFlags redraws both buttons from
 * flags_.
 */
#include "play_set.h"

#include "data_file.h"
#include "log.h"
#include "startup.h"
#include "typebar.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

namespace playset {

QString DefaultPath() { return appstartup::DataFolder() + "/PlaySet.ini"; }

namespace {
void readKey(QSettings& ini, const char* key, bool* flag) {
    // A missing or empty key becomes false and is written back as "false"; any value other than
    // true or false leaves the flag as the caller set it.
    const QString value = ini.value(key).toString();
    if (value.isEmpty()) {
        *flag = false;
        ini.setValue(key, "false");
    } else if (value == "true") {
        *flag = true;
    } else if (value == "false") {
        *flag = false;
    }
}
}  // namespace

void Read(const QString& path, PlaySettings* flags) {
    if (!flags) return;
    const QString name = datafile::SettingsName(path);
    // Without a usable settings name nothing is read and *flags keeps its values.
    if (name.isEmpty()) return;
    QSettings ini(name, QSettings::IniFormat);
    readKey(ini, "/rotation", &flags->rotation);
    readKey(ini, "/mode", &flags->mode);
    // sync stores the defaults that readKey filled in.
    ini.sync();
}

bool Write(const QString& path, const PlaySettings& flags) {
    const QString name = datafile::SettingsName(path);
    if (name.isEmpty()) return false;
    QSettings ini(name, QSettings::IniFormat);
    ini.setValue("/rotation", flags.rotation ? "true" : "false");
    ini.setValue("/mode", flags.mode ? "true" : "false");
    ini.sync();
    // Only the status after sync tells whether the file was really written.
    if (ini.status() != QSettings::NoError) {
        Log::Error(QStringLiteral("Play settings: cannot write ") + path);
        return false;
    }
    return true;
}

}  // namespace playset

const char* PlaySetDialog::kOffStyle = "QToolButton{border-image:url(:images/effects.png);background: transparent;}";
const char* PlaySetDialog::kOnStyle = "QToolButton{border-image:url(:images/effectsb.png);background: transparent;}";

PlaySetDialog::PlaySetDialog(QWidget* parent) : SettingsDialog(parent), path_(playset::DefaultPath()) {
    setObjectName("PlaySetDialog");
    setFixedSize(400, 280);
    rotationLabel_ = new QLabel(this);
    modeLabel_ = new QLabel(this);
    rotationBtn_ = new QToolButton(this);
    modeBtn_ = new QToolButton(this);
    for (QToolButton* b : {rotationBtn_, modeBtn_}) {
        b->setFixedSize(48, 24);
        b->setCheckable(true);
    }
    auto* grid = new QGridLayout;
    grid->addWidget(rotationLabel_, 0, 0);
    grid->addWidget(rotationBtn_, 0, 1);
    grid->addWidget(modeLabel_, 1, 0);
    grid->addWidget(modeBtn_, 1, 1);
    content()->addLayout(grid);
    connect(rotationBtn_, &QToolButton::clicked, this, &PlaySetDialog::OnRotationBtnClicked);
    connect(modeBtn_, &QToolButton::clicked, this, &PlaySetDialog::OnModeBtnClicked);
    retranslate();
    showFlags();
}

void PlaySetDialog::retranslate() {
    SettingsDialog::retranslate();
    titleBar()->SetTitleText(tr("Play Set"));
    rotationLabel_->setText(tr("Automatic rotation:"));
    modeLabel_->setText(tr("Automatic switching mode:"));
    // The On/Off text is translated, so the buttons are redrawn in the new language.
    showFlags();
}

void PlaySetDialog::showFlags() {
    // The switch pictures when the build carries them, else a plain on/off text.
    static const bool pictures = QFile::exists(":/images/effects.png") && QFile::exists(":/images/effectsb.png");
    for (auto [button, on] : {std::pair<QToolButton*, bool>{rotationBtn_, flags_.rotation}, {modeBtn_, flags_.mode}}) {
        // Clicking a checkable button also flips its own state, so setChecked keeps it in step
        // with flags_.
        button->setChecked(on);
        if (pictures) {
            button->setStyleSheet(on ? kOnStyle : kOffStyle);
        } else {
            button->setText(on ? tr("On") : tr("Off"));
            button->setStyleSheet(on ? "QToolButton{background:#ffd500;color:#333333;border-radius:3px;}"
                                     : "QToolButton{background:#cccccc;color:#333333;border-radius:3px;}");
        }
    }
}

void PlaySetDialog::ReadPlaySetFile(const PlaySettings& current) {
    flags_ = current;
    // Only keys present in the file as true or false replace the caller's values.
    playset::Read(path_, &flags_);
    showFlags();
}

bool PlaySetDialog::WritePlaySetFile() { return playset::Write(path_, flags_); }

void PlaySetDialog::OnRotationBtnClicked() {
    flags_.rotation = !flags_.rotation;
    showFlags();
}

void PlaySetDialog::OnModeBtnClicked() {
    flags_.mode = !flags_.mode;
    showFlags();
}

bool PlaySetDialog::Edit(QWidget* parent, const QString& path, PlaySettings* settings, const Runner& runner) {
    if (!settings) return false;
    PlaySetDialog dialog(parent);
    dialog.SetFilePath(path);
    dialog.ReadPlaySetFile(*settings);
    // A rejected dialog returns false and leaves *settings unchanged.
    if (!Run(&dialog, runner)) return false;
    // A failed write is logged inside playset::Write but the new settings are still taken.
    dialog.WritePlaySetFile();
    *settings = dialog.Settings();
    Log::Info(QString("Play settings: rotation %1, mode %2")
                  .arg(settings->rotation ? "on" : "off", settings->mode ? "on" : "off"));
    return true;
}
