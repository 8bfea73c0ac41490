// The shell's message dialog, the start-up steps that stand alone (locale setting, language and
// translations, first-start marker, command line, log file name) and the signal closer.
#include "feedback.h"
#include "log.h"
#include "signal_closer.h"
#include "startup.h"
#include "typebar.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <csignal>

class ShellTest : public QObject {
    Q_OBJECT
private slots:
    void feedbackLayoutAndLabels();
    void feedbackKeys_data();
    void feedbackKeys();
    void feedbackButtons();
    void feedbackWithoutButtonsAndPlacement();
    void readLocale();
    void language_data();
    void language();
    void firstStart_data();
    void firstStart();
    void viewFlag_data();
    void viewFlag();
    void dataFolderAndLogName();
    void signalClosesWindow();

private:
    QString qmDir() const { return QStringLiteral(HALVION_TEST_BINARY_DIR "/src/app"); }
};

void ShellTest::feedbackLayoutAndLabels() {
    Feedback dialog;
    dialog.resize(400, 200);
    dialog.SetTitleText("HalvionPlayer");
    dialog.SetText("Some notice");
    dialog.UseDialogType();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.titleBar()->height(), 44);
    QCOMPARE(dialog.titleBar()->width(), dialog.width());
    QCOMPARE(dialog.titleBar()->TitleText(), QString("HalvionPlayer"));
    QVERIFY(!dialog.titleBar()->IsCloseBtnVisible());
    QCOMPARE(dialog.leftBtn()->text(), QString("OK"));
    QCOMPARE(dialog.rightBtn()->text(), QString("Cancel"));
    QCOMPARE(dialog.textLabel()->text(), QString("Some notice"));
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(dialog.windowType(), Qt::Dialog);
    dialog.UsePopupType();
    QCOMPARE(dialog.windowType(), Qt::Popup);
    dialog.SetHtmlText("<b>ignored</b>");
    QCOMPARE(dialog.textLabel()->text(), QString("Some notice"));
    // Notices quote names and tags: markup in them is text.
    dialog.SetText("<b>clip</b>.mp4");
    QCOMPARE(dialog.textLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(dialog.titleBar()->findChild<QLabel*>("TypeBarTitle")->textFormat(), Qt::PlainText);

    // The title bar's close button closes the dialog once it is made visible.
    dialog.UseDialogType();
    dialog.show();
    dialog.titleBar()->SetCloseBtnVisible(true);
    QVERIFY(dialog.titleBar()->IsCloseBtnVisible());
    auto* close = dialog.titleBar()->findChild<QPushButton*>("TypeBarCloseBtn");
    QVERIFY(close);
    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_VERIFY(!dialog.isVisible());
}

void ShellTest::feedbackKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("Return") << int(Qt::Key_Return) << true << true;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << true << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << true << false;
    QTest::newRow("Space") << int(Qt::Key_Space) << false << false;
}

void ShellTest::feedbackKeys() {
    QFETCH(int, key);
    QFETCH(bool, closes);
    QFETCH(bool, accepted);
    for (bool popup : {false, true}) {
        Feedback dialog;
        dialog.resize(400, 200);
        popup ? dialog.UsePopupType() : dialog.UseDialogType();
        QSignalSpy left(&dialog, &Feedback::LeftBtnClicked);
        QSignalSpy right(&dialog, &Feedback::RightBtnClicked);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClick(&dialog, Qt::Key(key));
        QCoreApplication::processEvents();
        QCOMPARE(left.count(), accepted ? 1 : 0);
        QCOMPARE(right.count(), 0);
        QCOMPARE(dialog.isVisible(), !closes);
        if (closes) QCOMPARE(dialog.result(), int(accepted ? QDialog::Accepted : QDialog::Rejected));
    }
}

void ShellTest::feedbackButtons() {
    Feedback dialog;
    dialog.UseDialogType();
    dialog.SetLeftBtnText("Yes");
    dialog.SetRightBtnText("No");
    QCOMPARE(dialog.leftBtn()->text(), QString("Yes"));
    QSignalSpy left(&dialog, &Feedback::LeftBtnClicked);
    QSignalSpy right(&dialog, &Feedback::RightBtnClicked);

    dialog.show();
    QTest::mouseClick(dialog.rightBtn(), Qt::LeftButton);
    QCOMPARE(right.count(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());

    dialog.show();
    QTest::mouseClick(dialog.leftBtn(), Qt::LeftButton);
    QCOMPARE(left.count(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    dialog.SetRightBtnShown(false);
    dialog.show();
    QVERIFY(!dialog.rightBtn()->isVisible());
    QVERIFY(dialog.leftBtn()->isVisible());
}

void ShellTest::feedbackWithoutButtonsAndPlacement() {
    QWidget window;
    window.resize(800, 600);
    window.move(150, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Feedback notice(&window);
    notice.UseDialogType();
    notice.setFixedSize(400, 200);
    notice.SetLeftBtnShown(false);
    notice.SetRightBtnShown(false);
    notice.show();
    QVERIFY(QTest::qWaitForWindowExposed(&notice));
    // Without buttons the close button shows, and the notice sits on the window's centre,
    // following it when the window is placed afterwards.
    QVERIFY(notice.titleBar()->IsCloseBtnVisible());
    QTRY_VERIFY((notice.frameGeometry().center() - window.frameGeometry().center()).manhattanLength() <= 2);
    window.move(400, 300);
    QTRY_VERIFY((notice.frameGeometry().center() - window.frameGeometry().center()).manhattanLength() <= 2);
    QTest::mouseClick(notice.titleBar()->findChild<QPushButton*>("TypeBarCloseBtn"), Qt::LeftButton);
    QTRY_VERIFY(!notice.isVisible());
    QCOMPARE(notice.result(), int(QDialog::Rejected));
}

void ShellTest::readLocale() {
    QTemporaryDir dir;
    const QString path = dir.path() + "/HalvionPlayer.ini";
    QVERIFY(appstartup::EnsureFile(path));
    QCOMPARE(QFileInfo(path).size(), qint64(0));
    {
        QSettings settings(path, QSettings::IniFormat);
        QCOMPARE(appstartup::ReadLocale(settings), QLocale::system().name());
    }
    {
        // Stored, so a second read (and another process) sees the same value.
        QSettings settings(path, QSettings::IniFormat);
        QCOMPARE(settings.value("/locale").toString(), QLocale::system().name());
        settings.setValue("/locale", "zh_TCN");
    }
    {
        QSettings settings(path, QSettings::IniFormat);
        QCOMPARE(appstartup::ReadLocale(settings), QString("zh_TCN"));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("locale=zh_TCN"));
    // Creating never truncates an existing file.
    QVERIFY(appstartup::EnsureFile(path));
    QVERIFY(QFileInfo(path).size() > 0);
}

void ShellTest::language_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("appFile");
    QTest::addColumn<QString>("defaultLocale");
    QTest::newRow("zh_CN") << "zh_CN" << QString::fromUtf8("确定") << QString::fromUtf8("取消")
                           << "nuview_zh.qm" << "zh_CN";
    QTest::newRow("zh_TCN") << "zh_TCN" << QString::fromUtf8("確定") << QString::fromUtf8("取消")
                            << "nuview_fan_zh.qm" << QLocale("zh_TCN").name();
    QTest::newRow("en_US") << "en_US" << "OK" << "Cancel" << "" << "en_US";
    QTest::newRow("fr_FR unchanged") << "fr_FR" << "OK" << "Cancel" << "" << "*";
    QTest::newRow("case-sensitive") << "zh_cn" << "OK" << "Cancel" << "" << "*";
}

void ShellTest::language() {
    QFETCH(QString, name);
    QFETCH(QString, ok);
    QFETCH(QString, cancel);
    QFETCH(QString, appFile);
    QFETCH(QString, defaultLocale);

    QLocale::setDefault(QLocale::c());
    QTranslator app;
    QTranslator qt;
    const auto result = appstartup::ApplyLanguage(name, app, qt, {qmDir()});
    QCOMPARE(QFileInfo(result.appFile).fileName(), appFile);
    if (defaultLocale == "*")
        QCOMPARE(QLocale().name(), QLocale::c().name());
    else
        QCOMPARE(QLocale().name(), defaultLocale);

    Feedback dialog;
    QCOMPARE(dialog.leftBtn()->text(), ok);
    QCOMPARE(dialog.rightBtn()->text(), cancel);
    if (!appFile.isEmpty()) {
        QCOMPARE(result.installed, 2);
        // Qt's own catalogue comes from the system's Qt translations.
        QVERIFY2(!result.qtFile.isEmpty(), "qt_zh_CN.qm not found");
        QCOMPARE(QCoreApplication::translate("MainWindow", "Open file"),
                 QString::fromUtf8(name == "zh_CN" ? "打开文件" : "開啟檔案"));
    } else {
        QCOMPARE(result.installed, 0);
    }
    QCoreApplication::removeTranslator(&app);
    QCoreApplication::removeTranslator(&qt);
    QLocale::setDefault(QLocale::c());
}

void ShellTest::firstStart_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("withProgram");
    QTest::addColumn<QString>("after");
    const QString pending = "Vexaplay_Install_CallingFeedback=true";
    const QString done = "Vexaplay_Install_CallingFeedback=false";
    QTest::newRow("missing, no program") << false << "" << false << "";
    QTest::newRow("missing, program") << false << "" << true << done;
    QTest::newRow("pending, program") << true << pending << true << done;
    QTest::newRow("pending, no program") << true << pending << false << pending;
    QTest::newRow("done, program") << true << done << true << done;
    QTest::newRow("other, program") << true << "something else" << true << "something else";
}

void ShellTest::firstStart() {
    QFETCH(bool, exists);
    QFETCH(QString, before);
    QFETCH(bool, withProgram);
    QFETCH(QString, after);
    QTemporaryDir dir;
    const QString marker = dir.path() + "/Install_FirstStart.txt";
    if (exists) {
        QFile f(marker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write((before + "\n").toUtf8());
    }
    // The stand-in program leaves a trace so that the test sees whether it ran.
    const QString trace = dir.path() + "/ran";
    const QString program = withProgram ? QString("/bin/touch") : QString();
    QVERIFY(appstartup::FirstStart(marker, program, {trace}));
    QFile f(marker);
    QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(QString::fromUtf8(f.readLine()).trimmed(), after);
    const bool shouldRun = withProgram && (before.isEmpty() || before.endsWith("=true"));
    if (shouldRun)
        QTRY_VERIFY(QFileInfo::exists(trace));
    else {
        QTest::qWait(100);
        QVERIFY(!QFileInfo::exists(trace));
    }
    QVERIFY(!appstartup::FirstStart(dir.path() + "/no/such/folder/marker.txt", QString(), {}));
}

void ShellTest::viewFlag_data() {
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<int>("flag");
    QTest::newRow("one") << QByteArray("1") << 1;
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("larger") << QByteArray("12") << 12;
    QTest::newRow("not a number") << QByteArray("abc") << 0;
    QTest::newRow("trailing text") << QByteArray("1x") << 0;
    QTest::newRow("empty") << QByteArray("") << 0;
}

void ShellTest::viewFlag() {
    QFETCH(QByteArray, arg);
    QFETCH(int, flag);
    QCOMPARE(appstartup::ViewFlagFromArg(arg), flag);
}

void ShellTest::dataFolderAndLogName() {
    QCOMPARE(appstartup::DataFolder(), QDir::homePath() + "/AppData/Local/HalvionPlayer");
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    QCOMPARE(appstartup::LogFileName("/d", when), QString("/d/Logs/log_2026_03_04_05_06_07.txt"));
}

void ShellTest::signalClosesWindow() {
    for (int sig : {SIGTERM, SIGINT}) {
        QWidget window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SignalCloser closer(&window);
        QVERIFY(closer.isActive());
        QSignalSpy received(&closer, &SignalCloser::signalReceived);
        ::raise(sig);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toInt(), sig);
        QTRY_VERIFY(!window.isVisible());
    }
}

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
