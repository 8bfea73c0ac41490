/*
 * A settings dialog with three radio buttons for the interface language, stored under the
 * "/locale" key of the INI file that datafile::SettingsName gives for the stored path. Switch
 * builds the dialog, preselects the stored language, runs it, asks for confirmation and only then
 * writes. Cancelling at either step leaves the file as it was.
 */
#include "language_set.h"

#include "data_file.h"
#include "log.h"
#include "shell_notice.h"
#include "typebar.h"

#include <QLabel>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

LanguageDialog::LanguageDialog(QWidget* parent) : SettingsDialog(parent) {
    setObjectName("LanguageDialog");
    setFixedSize(520, 232);
    label_ = new QLabel(this);
    english_ = new QRadioButton("English", this);
    simplified_ = new QRadioButton(QString::fromUtf8("简体中文"), this);
    traditional_ = new QRadioButton(QString::fromUtf8("繁體中文"), this);
    content()->addWidget(label_);
    content()->addWidget(english_);
    content()->addWidget(simplified_);
    content()->addWidget(traditional_);
    // Sets the title and label texts, which the constructor does not set itself.
    retranslate();
}

void LanguageDialog::retranslate() {
    SettingsDialog::retranslate();
    titleBar()->SetTitleText(tr("Language Settings"));
    label_->setText(tr("Set the language to:"));
}

void LanguageDialog::ReadLanguageType() {
    const QString name = datafile::SettingsName(path_);
    // With no settings file name, no choice is checked, so SelectedLocale returns empty and
    // WriteLanguageType writes nothing.
    if (name.isEmpty()) return;
    QSettings ini(name, QSettings::IniFormat);
    const QString locale = ini.value("/locale").toString();
    if (locale == "en_US") english_->setChecked(true);
    else if (locale == "zh_CN") simplified_->setChecked(true);
    else if (locale == "zh_TCN") traditional_->setChecked(true);
    // Any other name runs the interface in English: that is the current choice.
    else english_->setChecked(true);
}

QString LanguageDialog::SelectedLocale() const {
    if (english_->isChecked()) return "en_US";
    if (simplified_->isChecked()) return "zh_CN";
    if (traditional_->isChecked()) return "zh_TCN";
    return QString();
}

bool LanguageDialog::WriteLanguageType() {
    const QString locale = SelectedLocale();
    const QString name = datafile::SettingsName(path_);
    // Nothing is written when no choice is checked or there is no settings file; a failed sync is
    // logged and gives false.
    if (locale.isEmpty() || name.isEmpty()) return false;
    QSettings ini(name, QSettings::IniFormat);
    ini.setValue("/locale", locale);
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        Log::Error(QStringLiteral("Language: cannot write ") + path_);
        return false;
    }
    Log::Info(QStringLiteral("Language: ") + locale + " from the next start");
    return true;
}

// Returns false when Run reports the dialog not accepted, when the question is answered Cancel, or
// when the write fails.
bool LanguageDialog::Switch(QWidget* parent, const QString& settingsPath, const Runner& runner) {
    LanguageDialog dialog(parent);
    dialog.SetSettingsPath(settingsPath);
    dialog.ReadLanguageType();
    if (!Run(&dialog, runner)) return false;
    if (!shellnotice::Ask(parent,
                          tr("Are you sure you want to switch languages? If confirm, please restart HalvionPlayer "
                             "to make language setting effective. "),
                          tr("Confirm"), tr("Cancel")))
        return false;
    return dialog.WriteLanguageType();
}
