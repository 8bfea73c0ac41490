// Settings dialogs and their files: Play Set (Cancel changes nothing), Decode, Language with its
// restart question.
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "decode_set.h"
#include "language_set.h"
#include "play_set.h"
#include "shell_notice.h"

class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void playSetRead_data();
    void playSetRead();
    void playSetCancelAndOk();
    void decodeStartup_data();
    void decodeStartup();
    void decodeDialog();
    void language_data();
    void language();

private:
    QString read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<missing>");
    }
    void write(const QString& path, const QByteArray& data) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    QTemporaryDir* dir_ = nullptr;
    QStringList notices_;
    bool answer_ = true;
};

void SettingsTest::init() {
    dir_ = new QTemporaryDir;
    notices_.clear();
    answer_ = true;
    shellnotice::SetHandler([this](const QString& text, shellnotice::Buttons) {
        notices_ << text;
        return answer_;
    });
}

void SettingsTest::cleanup() {
    shellnotice::SetHandler({});
    delete dir_;
}

void SettingsTest::playSetRead_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("rotationBefore");
    QTest::addColumn<bool>("rotation");
    QTest::addColumn<bool>("mode");
    QTest::addColumn<QString>("storedMode");
    QTest::newRow("both true") << QByteArray("[General]\nrotation=true\nmode=true\n") << false << true << true << "true";
    QTest::newRow("mode missing") << QByteArray("[General]\nrotation=true\n") << false << true << false << "false";
    QTest::newRow("rotation yes keeps on") << QByteArray("[General]\nrotation=yes\nmode=false\n") << true << true << false << "false";
    QTest::newRow("rotation yes keeps off") << QByteArray("[General]\nrotation=yes\nmode=false\n") << false << false << false << "false";
    QTest::newRow("empty file") << QByteArray() << true << false << false << "false";
}

void SettingsTest::playSetRead() {
    QFETCH(QByteArray, content);
    QFETCH(bool, rotationBefore);
    QFETCH(bool, rotation);
    QFETCH(bool, mode);
    QFETCH(QString, storedMode);
    const QString path = dir_->filePath("PlaySet.ini");
    write(path, content);
    PlaySettings flags;
    flags.rotation = rotationBefore;
    flags.mode = true;
    playset::Read(path, &flags);
    QCOMPARE(flags.rotation, rotation);
    QCOMPARE(flags.mode, mode);
    QSettings ini(path, QSettings::IniFormat);
    QCOMPARE(ini.value("/mode").toString(), storedMode);
}

void SettingsTest::playSetCancelAndOk() {
    const QString path = dir_->filePath("PlaySet.ini");
    write(path, "[General]\nrotation=false\nmode=true\n");
    PlaySettings settings{false, true};
    const QString before = read(path);

    // Cancel after toggling both switches: nothing changes, in memory or on disk.
    const bool accepted = PlaySetDialog::Edit(nullptr, path, &settings, [](QDialog* d) -> bool {
        auto* dialog = static_cast<PlaySetDialog*>(d);
        dialog->show();
        QTest::mouseClick(dialog->rotationButton(), Qt::LeftButton);
        QTest::mouseClick(dialog->modeButton(), Qt::LeftButton);
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        return dialog->result() == QDialog::Accepted;
    });
    QVERIFY(!accepted);
    QVERIFY((settings == PlaySettings{false, true}));
    QCOMPARE(read(path), before);

    // OK after toggling rotation: stored and returned.
    bool seen = false;
    QVERIFY(PlaySetDialog::Edit(nullptr, path, &settings, [&](QDialog* d) -> bool {
        auto* dialog = static_cast<PlaySetDialog*>(d);
        seen = !dialog->Settings().rotation;
        dialog->OnRotationBtnClicked();
        seen = seen && dialog->rotationButton()->isChecked();
        dialog->accept();
        return true;
    }));
    QVERIFY(seen);
    QVERIFY((settings == PlaySettings{true, true}));
    QSettings ini(path, QSettings::IniFormat);
    QCOMPARE(ini.value("/rotation").toString(), QString("true"));
    QCOMPARE(ini.value("/mode").toString(), QString("true"));
}

void SettingsTest::decodeStartup_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("after");
    QTest::newRow("empty") << QByteArray() << "soft" << "Decode_CUDA=soft";
    QTest::newRow("hardware") << QByteArray("Decode_CUDA=cuda\n") << "cuda" << "Decode_CUDA=cuda\n";
    QTest::newRow("software") << QByteArray("Decode_CUDA=soft") << "soft" << "Decode_CUDA=soft";
    QTest::newRow("other") << QByteArray("Decode_CUDA=magic") << "cuda" << "Decode_CUDA=magic";
}

void SettingsTest::decodeStartup() {
    QFETCH(QByteArray, content);
    QFETCH(QString, word);
    QFETCH(QString, after);
    const QString path = dir_->filePath("DecodeType.txt");
    write(path, content);
    decodeset::Choice choice;
    decodeset::ReadDecodeType(path, &choice);
    QCOMPARE(choice.word, word);
    QCOMPARE(read(path), after);
    QCOMPARE(decodeset::PlayerOptionValue(choice.word), QString(word == "soft" ? "soft" : "vda"));
}

void SettingsTest::decodeDialog() {
    const QString path = dir_->filePath("DecodeType.txt");
    write(path, "Decode_CUDA=qsv");
    decodeset::Choice choice;
    // The hidden Intel choice is selected; OK writes nothing and the word becomes "qsv".
    bool intel = false;
    QVERIFY(DecodeDialog::Edit(nullptr, path, &choice, [&](QDialog* d) -> bool {
        intel = static_cast<DecodeDialog*>(d)->intelChoice()->isChecked() &&
                static_cast<DecodeDialog*>(d)->intelChoice()->isHidden();
        return true;
    }));
    QVERIFY(intel);
    QCOMPARE(read(path), QString("Decode_CUDA=qsv"));
    QCOMPARE(choice.word, QString("qsv"));

    // Cancel after choosing the CPU changes nothing.
    QVERIFY(!DecodeDialog::Edit(nullptr, path, &choice, [](QDialog* d) -> bool {
        static_cast<DecodeDialog*>(d)->cpuChoice()->setChecked(true);
        return false;
    }));
    QCOMPARE(read(path), QString("Decode_CUDA=qsv"));
    QCOMPARE(choice.word, QString("qsv"));

    // GPU, then CPU.
    QVERIFY(DecodeDialog::Edit(nullptr, path, &choice, [](QDialog* d) -> bool {
        static_cast<DecodeDialog*>(d)->gpuChoice()->setChecked(true);
        return true;
    }));
    QCOMPARE(read(path), QString("Decode_CUDA=cuda"));
    QCOMPARE(choice.word, QString("cuda"));
    bool gpu = false;
    QVERIFY(DecodeDialog::Edit(nullptr, path, &choice, [&](QDialog* d) -> bool {
        gpu = static_cast<DecodeDialog*>(d)->gpuChoice()->isChecked();
        static_cast<DecodeDialog*>(d)->cpuChoice()->setChecked(true);
        return true;
    }));
    QVERIFY(gpu);
    QCOMPARE(read(path), QString("Decode_CUDA=soft"));
    QCOMPARE(choice.word, QString("soft"));
    QCOMPARE(choice.line, QString("Decode_CUDA=soft"));
}

void SettingsTest::language_data() {
    QTest::addColumn<bool>("dialogAccepted");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("questions");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("preselected");
    QTest::newRow("confirmed") << true << true << "zh_TCN" << 1 << "en_US" << "English";
    QTest::newRow("confirmation cancelled") << true << false << "en_US" << 1 << "en_US" << "English";
    QTest::newRow("dialog cancelled") << false << true << "en_US" << 0 << "en_US" << "English";
    QTest::newRow("simplified Chinese preselected") << false << true << "zh_CN" << 0 << "zh_CN" << "简体中文";
    // A system locale without a translation runs in English, so English is the current choice.
    QTest::newRow("another locale shows English") << false << true << "fr_FR" << 0 << "fr_FR" << "English";
}

void SettingsTest::language() {
    QFETCH(bool, dialogAccepted);
    QFETCH(bool, confirmed);
    QFETCH(QString, stored);
    QFETCH(int, questions);
    QFETCH(QString, start);
    QFETCH(QString, preselected);
    const QString path = dir_->filePath("HalvionPlayer.ini");
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue("/locale", start);
    }
    answer_ = confirmed;
    QStringList checked;
    const bool changed = LanguageDialog::Switch(nullptr, path, [&](QDialog* d) -> bool {
        auto* dialog = static_cast<LanguageDialog*>(d);
        for (QRadioButton* b : {dialog->englishChoice(), dialog->simplifiedChoice(), dialog->traditionalChoice()})
            if (b->isChecked()) checked << b->text();
        dialog->traditionalChoice()->setChecked(true);
        return dialogAccepted;
    });
    QCOMPARE(checked, QStringList{preselected});
    QCOMPARE(changed, dialogAccepted && confirmed);
    QSettings ini(path, QSettings::IniFormat);
    QCOMPARE(ini.value("/locale").toString(), stored);
    QCOMPARE(notices_.size(), questions);
    if (questions)
        QCOMPARE(notices_[0], QString("Are you sure you want to switch languages? If confirm, please restart "
                                      "HalvionPlayer to make language setting effective. "));
}

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
