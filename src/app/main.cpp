// halvionplayer: the desktop application.
#include "command_line.h"
#include "halvion_version.h"
#include "data_file.h"
#include "gl_driver_preload.h"
#include "log.h"
#include "mainwindow.h"
#include "media_source.h"
#include "mpris.h"
#include "osd_message.h"
#include "player_keys.h"
#include "screen_saver.h"
#include "session_state.h"
#include "shell_wiring.h"
#include "signal_closer.h"
#include "startup.h"
#include "window_placement.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLocale>
#include <QScreen>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTranslator>

#include <memory>

int main(int argc, char* argv[]) {
    // --help and --version need no display: answered before Qt looks for one.
    if (const int code = commandline::answerEarly(argc, argv, stdout); code != commandline::kRun) return code;

    // Desktop OpenGL with the compatibility profile: the renderer uses the fixed pipeline's
    // client arrays and luminance textures.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    // No multisampling: the window is composed on every repaint, and with software GL
    // 16 samples cost more than the panorama itself (the surface widget states its own).
    format.setSamples(0);
    format.setDepthBufferSize(24);
    QSurfaceFormat::setDefaultFormat(format);

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Qt reads this one only before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QApplication app(argc, argv);
    QApplication::setApplicationName("HalvionPlayer");
    QApplication::setApplicationVersion(HALVION_VERSION);
    QGuiApplication::setDesktopFileName("halvionplayer");
    QApplication::setWindowIcon(QIcon(":/images/app_Halvion_icon.ico"));
    // After the last plug-in Qt loads before the window: a library being loaded holds up
    // every other load.
    GlDriverPreload glDriver;
    // Drop-down lists and menus of the frameless dialogs open where the dialogs really are.
    windowplacement::Install();

    QTranslator appTranslator;
    QTranslator qtTranslator;

    const QString dataFolder = appstartup::DataFolder();
    if (!QDir(dataFolder).exists() && !QDir().mkpath(dataFolder)) {
        appstartup::ShowFatalMessage();
        return -1;
    }
    if (!QDir(dataFolder + "/Logs").exists())
        QDir().mkdir(dataFolder + "/Logs");

    const QString logName = appstartup::LogFileName(dataFolder, QDateTime::currentDateTime());
    Log::Initialise(logName.toLocal8Bit().toStdString());
    Log::SetThreshold(Log::DEBUG);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect geometry = screen->geometry();
        const double width = (geometry.right() - geometry.left() + 1) * screen->devicePixelRatio();
        Log::Debug(width >= 3840 ? "This screen is 4K display" : "This screen is not 4K display");
    }

    QDir().mkdir(dataFolder + "/Dump");

    const QString settingsFile = dataFolder + "/HalvionPlayer.ini";
    // A FIFO or device under the settings name is neither waited on nor replaced: the run
    // goes on with the defaults and stores nothing (data_file logs why).
    const QString settingsPath = datafile::SettingsName(settingsFile);
    if (!settingsPath.isEmpty() && !appstartup::EnsureFile(settingsPath)) {
        Log::Fatal("Cannot create the settings file %s", settingsPath.toUtf8().constData());
        appstartup::ShowFatalMessage();
        return -1;
    }
    std::unique_ptr<QSettings> settings;
    QString locale;
    if (settingsPath.isEmpty()) {
        locale = QLocale::system().name();
    } else {
        settings = std::make_unique<QSettings>(settingsPath, QSettings::IniFormat);
        locale = appstartup::ReadLocale(*settings);
    }

    const appstartup::LanguageResult language =
        appstartup::ApplyLanguage(locale, appTranslator, qtTranslator);
    Log::Debug("Language %s: translations %s, Qt translations %s", locale.toUtf8().constData(),
               language.appFile.isEmpty() ? "none" : language.appFile.toUtf8().constData(),
               language.qtFile.isEmpty() ? "none" : language.qtFile.toUtf8().constData());
    app.setProperty("locale", locale);

    appstartup::ModifyReg();

    auto window = std::make_unique<MainWindow>(nullptr, locale, settingsPath, QSize(1100, 658));
    // The features behind the menus, the bar and the play list panel.
    auto* shell = new ShellWiring(window.get(), locale, settingsPath);
    // SIGTERM and SIGINT close the window as its close button does (the play list is saved).
    SignalCloser closer(window.get());
    // The desktop around the window: media keys and playerctl, no screen saver during a movie.
    auto* mpris = new MprisService(window.get());
    new ScreenSaverInhibitor(window.get());
    // What the last run left: the window's place and state, volume, view modes, resume, recent.
    auto* osd = new OsdMessage(window.get());
    auto* session = new SessionKeeper(window.get(), osd);
    // Keys, the wheel on the bar, Open folder, Loop and the list of shortcuts.
    mpris->setKeys(new PlayerKeys(window.get(), osd));
    session->restoreGeometry();
    session->restoreVolume();
    shell->LoadPlayList();

    Log::Debug("argv[0] %s", argv[0]);
    // A stream address may carry a password: the log never shows it.
    Log::Debug("argv[1] %s",
               argc > 1 ? mediasource::maskPassword(QString::fromLocal8Bit(argv[1])).toUtf8().constData() : "");
    int viewFlag = 0;
    if (argc >= 3) {
        viewFlag = appstartup::ViewFlagFromArg(QByteArray(argv[2]));
        Log::Debug("argv[2] %s", argv[2]);
    }
    // Without a medium the window shows its start page. A local file is opened before the
    // window shows: the picture decodes (or the movie opens) on its own thread while the
    // window and its GL context are made. A stream starts once the window is up, so that its
    // connection time-outs and buffering run against a surface that takes its pictures.
    const QString medium = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool early = !medium.isEmpty() && !mediasource::isStreamUrl(medium);
    if (early) window->OpenFile(QString::fromLocal8Bit(argv[0]), medium, viewFlag);
    window->show();
    glDriver.finish();
    if (!medium.isEmpty() && !early) window->OpenFile(QString::fromLocal8Bit(argv[0]), medium, viewFlag);

    window->setWindowState(Qt::WindowFullScreen);
    window->setWindowState(Qt::WindowNoState);
    session->restoreWindowState();

    shell->CheckForUpdate();

    const int code = app.exec();
    Log::Info("Exit code %d", code);
    return code;
}
