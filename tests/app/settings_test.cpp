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
#include "open_url_dialog.h"
#include "play_set.h"
#include "shell_notice.h"
#include "startup.h"

#include <QComboBox>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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
    void dataFilesNotRegular_data();
    void dataFilesNotRegular();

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

// Each data file under a name that leads to a FIFO, a device or a folder: reading and writing it
// neither waits (a FIFO would hold the start for ever) nor replaces what is there; a link to a
// regular file is followed, so the link stays and its target gets the content.
void SettingsTest::dataFilesNotRegular_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("node");
    for (const char* file : {"PlaySet.ini", "HalvionPlayer.ini", "DecodeType.txt", "url_list.txt",
                             "Install_FirstStart.txt"})
        for (const char* node : {"fifo", "link to fifo", "link to a device", "folder", "link to file"})
            QTest::newRow(qPrintable(QString("%1 %2").arg(file, node))) << QString(file) << QString(node);
}

void SettingsTest::dataFilesNotRegular() {
    QFETCH(QString, file);
    QFETCH(QString, node);
    const QString path = dir_->filePath(file);
    const QString fifo = dir_->filePath("fifo");
    const QString regular = dir_->filePath("target");
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    write(regular, "");
    if (node == "fifo") QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    else if (node == "link to fifo") QVERIFY(QFile::link(fifo, path));
    else if (node == "link to a device") {
        // A private node of the null device: a fault here must not cost the machine its /dev/null.
        const QString device = dir_->filePath("device");
        if (mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("cannot make a device node here");
        QVERIFY(QFile::link(device, path));
    }
    else if (node == "folder") QVERIFY(QDir().mkdir(path));
    else QVERIFY(QFile::link(regular, path));
    const QString linkTarget = QFileInfo(path).symLinkTarget();

    bool wrote = false;
    if (file == "PlaySet.ini") {
        PlaySettings flags{true, true};
        playset::Read(path, &flags);
        wrote = playset::Write(path, PlaySettings{true, false});
    } else if (file == "HalvionPlayer.ini") {
        answer_ = true;
        wrote = LanguageDialog::Switch(nullptr, path, [](QDialog* d) {
            static_cast<LanguageDialog*>(d)->traditionalChoice()->setChecked(true);
            return true;
        });
    } else if (file == "DecodeType.txt") {
        decodeset::Choice choice;
        decodeset::ReadDecodeType(path, &choice);
        if (node != "link to file") QCOMPARE(choice.word, QString("cuda"));  // the default stays
        wrote = decodeset::WriteLine(path, "Decode_CUDA=soft");
    } else if (file == "url_list.txt") {
        OpenUrlDialog dialog(path);
        QCOMPARE(dialog.urlBox()->count(), 0);
        dialog.urlBox()->setEditText("rtmp://host/live");
        wrote = dialog.saveUrlList();
    } else {
        wrote = appstartup::FirstStart(path, QString(), {});
    }

    struct stat st;
    if (node == "link to file") {
        QVERIFY(wrote);
        QCOMPARE(QFileInfo(path).symLinkTarget(), linkTarget);
        QVERIFY(QFileInfo(regular).isFile());
        if (file != "Install_FirstStart.txt") QVERIFY(!read(regular).isEmpty());
        return;
    }
    QVERIFY(!wrote);
    QCOMPARE(QFileInfo(path).symLinkTarget(), linkTarget);
    QVERIFY(stat(QFile::encodeName(path).constData(), &st) == 0);
    if (node == "folder") QVERIFY(S_ISDIR(st.st_mode));
    else if (node == "link to a device") QVERIFY(S_ISCHR(st.st_mode));
    else QVERIFY(S_ISFIFO(st.st_mode));
    QVERIFY(QDir(dir_->path()).entryList({"*.tmp", ".*"}, QDir::Files | QDir::Hidden).isEmpty());
}

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
