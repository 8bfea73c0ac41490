#pragma once
// The interface language, kept under "/locale" in "HalvionPlayer.ini": "en_US", "zh_CN" or
// "zh_TCN". A new choice takes effect at the next start.
#include <QString>

#include "settings_dialog.h"

class QLabel;
class QRadioButton;

class LanguageDialog : public SettingsDialog {
    Q_OBJECT
public:
    explicit LanguageDialog(QWidget* parent = nullptr);

    void SetSettingsPath(const QString& path) { path_ = path; }
    // Selects the stored language; other values change nothing.
    void ReadLanguageType();
    // Stores the selected language (nothing when none is selected).
    bool WriteLanguageType();
    // "en_US", "zh_CN", "zh_TCN" for the selected choice, or empty.
    QString SelectedLocale() const;

    // Opens the dialog; on OK asks whether to switch (a restart makes it effective) and on
    // "Confirm" stores the choice. True when a language was stored.
    static bool Switch(QWidget* parent, const QString& settingsPath, const Runner& runner = {});

    QRadioButton* englishChoice() const { return english_; }
    QRadioButton* simplifiedChoice() const { return simplified_; }
    QRadioButton* traditionalChoice() const { return traditional_; }

protected:
    void retranslate() override;

private:
    QString path_;
    QLabel* label_;
    QRadioButton* english_;
    QRadioButton* simplified_;
    QRadioButton* traditional_;
};
