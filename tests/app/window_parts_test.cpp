// The window's small parts: which addresses are streams, which files are supported, how
// passwords are hidden, the stream address history, the sound track menu, and the bar's buttons.
#include <QComboBox>
#include <QToolButton>
#include <QLineEdit>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "bottom_bar.h"
#include "halvion_version.h"
#include "media_formats.h"
#include "media_source.h"
#include "open_url_dialog.h"
#include "panoplayer/plugin.h"
#include "sound_track_menu.h"

#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>

class WindowPartsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void streamDetection_data();
    void streamDetection();
    void fileTypes_data();
    void fileTypes();
    void formatsAgree();
    void passwordsMasked();
    void urlHistory();
    void soundTrackMenu();
    void barIconsReadable_data();
    void barIconsReadable();

private:
    QTemporaryDir dir_;
};

void WindowPartsTest::initTestCase() {
    QImage img(32, 16, QImage::Format_RGB32);
    img.fill(Qt::red);
    QVERIFY(img.save(dir_.filePath("photo.jpg"), "JPEG"));
    QVERIFY(img.save(dir_.filePath("photo.jpeg"), "JPEG"));
    QVERIFY(img.save(dir_.filePath("PHOTO.JPG"), "JPEG"));
    QVERIFY(img.save(dir_.filePath("png_inside.jpg"), "PNG"));
    QVERIFY(img.save(dir_.filePath("photo.png"), "PNG"));
    QVERIFY(QFile::copy(dir_.filePath("photo.jpg"), dir_.filePath("jpeg_inside.mp4")));
    QFile text(dir_.filePath("text.mp4"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a movie\n");
    text.close();
    QVERIFY(mkfifo(QFile::encodeName(dir_.filePath("fifo.jpg")).constData(), 0600) == 0);
    QVERIFY(mkfifo(QFile::encodeName(dir_.filePath("fifo.mp4")).constData(), 0600) == 0);
    // Movies made by FFmpeg's own muxers, one per container of the table (plus sound only).
    const QStringList movies{"clip.MP4", "clip.Mp4", "clip.mov", "clip.m4v", "clip.mkv", "clip.webm", "clip.avi",
                             "clip.flv", "clip.ts", "clip.m2ts", "mkv_inside.bin", "sound.wav"};
    for (const QString& name : movies) {
        QStringList args{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x32:rate=5:duration=0.4"};
        if (name.endsWith(".webm")) args << "-c:v" << "libvpx";
        else if (name.endsWith(".flv")) args << "-c:v" << "flv";
        else if (name.endsWith(".avi")) args << "-c:v" << "mpeg4";
        else if (name.endsWith(".wav")) args = QStringList{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.2"};
        if (name.endsWith(".m2ts")) args << "-f" << "mpegts" << "-mpegts_m2ts_mode" << "1";
        if (name.endsWith(".bin")) args << "-f" << "matroska";
        if (name.endsWith(".MP4") || name.endsWith(".Mp4") || name.endsWith(".m4v")) args << "-f" << "mp4";
        args << dir_.filePath(name);
        QCOMPARE(QProcess::execute("ffmpeg", args), 0);
    }
}

void WindowPartsTest::streamDetection_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("stream");
    QTest::addColumn<bool>("rtsp");
    QTest::newRow("rtmp") << "rtmp://host/live/a" << true << false;
    QTest::newRow("rtsp upper case") << "RTSP://host:554/x" << true << true;
    QTest::newRow("http") << "http://host/a.mp4" << true << false;
    QTest::newRow("https hls") << "https://host/a.m3u8" << true << false;
    QTest::newRow("folder named http_dl") << "/home/u/http_dl/a.mp4" << false << false;
    QTest::newRow("file named rtmp") << "/tmp/rtmp.mp4" << false << false;
    QTest::newRow("relative http_pano.jpg") << "http_pano.jpg" << false << false;
    QTest::newRow("file url") << "file:///tmp/a.mp4" << false << false;
    QTest::newRow("no slashes") << "rtmp:host" << false << false;
    QTest::newRow("other scheme") << "ftp://host/a.mp4" << false << false;
    QTest::newRow("scheme not at start") << "x-rtsp://host" << false << false;
}

void WindowPartsTest::streamDetection() {
    QFETCH(QString, text);
    QFETCH(bool, stream);
    QFETCH(bool, rtsp);
    QCOMPARE(mediasource::isStreamUrl(text), stream);
    QCOMPARE(mediasource::isRtspUrl(text), rtsp);
}

void WindowPartsTest::fileTypes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<bool>("picture");
    // Files are known by their content; the name does not matter.
    for (const char* movie : {"clip.MP4", "clip.Mp4", "clip.mov", "clip.m4v", "clip.mkv", "clip.webm", "clip.avi",
                              "clip.flv", "clip.ts", "clip.m2ts", "mkv_inside.bin"})
        QTest::newRow(movie) << movie << true << false;
    QTest::newRow("photo.jpg") << "photo.jpg" << true << true;
    QTest::newRow("photo.jpeg") << "photo.jpeg" << true << true;
    QTest::newRow("PHOTO.JPG") << "PHOTO.JPG" << true << true;
    QTest::newRow("photo.png") << "photo.png" << true << true;
    QTest::newRow("png inside .jpg") << "png_inside.jpg" << true << true;
    QTest::newRow("jpeg inside .mp4") << "jpeg_inside.mp4" << true << true;
    QTest::newRow("text named .mp4") << "text.mp4" << false << false;
    QTest::newRow("sound only") << "sound.wav" << false << false;
    QTest::newRow("missing .jpg") << "missing.jpg" << false << false;
    QTest::newRow("no suffix") << "README" << false << false;
    // Never waited on: a FIFO would hold the probe until a writer comes.
    QTest::newRow("fifo named .jpg") << "fifo.jpg" << false << false;
    QTest::newRow("fifo named .mp4") << "fifo.mp4" << false << false;
}

void WindowPartsTest::fileTypes() {
    QFETCH(QString, name);
    QFETCH(bool, supported);
    QFETCH(bool, picture);
    bool isPicture = !picture;
    QCOMPARE(mediasource::checkFileType(dir_.filePath(name), isPicture), supported);
    QCOMPARE(isPicture, picture);
}

// The README, the desktop entry, the dialogs' filter and the notice name the same formats.
void WindowPartsTest::formatsAgree() {
    QFile readme(QStringLiteral(HALVION_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll()).replace(QRegularExpression("\\s+"), " ");
    QVERIFY2(text.contains(mediaformats::Summary()), qPrintable(mediaformats::Summary()));
    QFile desktop(QStringLiteral(HALVION_SOURCE_DIR "/assets/halvionplayer.desktop"));
    QVERIFY(desktop.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(desktop.readAll()).split('\n').contains("MimeType=" + mediaformats::MimeTypes()));
    const QString filter = mediaformats::DialogFilter();
    const QString notice = mediaformats::NoticeList();
    for (const char* suffix : {"jpg", "jpeg", "png", "mp4", "mov", "m4v", "mkv", "webm", "avi", "flv", "ts", "m2ts"}) {
        QVERIFY2(filter.contains(QString("*.%1 ").arg(suffix)), suffix);
        QVERIFY2(notice.contains(QString(".%1,").arg(suffix)) || notice.contains(QString(".%1)").arg(suffix)), suffix);
    }
    QVERIFY(!filter.contains("&&"));
    // Three filters: everything, movies, pictures.
    QCOMPARE(filter.split(";;").size(), 3);
    QVERIFY(filter.split(";;").at(2).contains("*.png"));
    QVERIFY(!filter.split(";;").at(2).contains("*.mp4"));
}

void WindowPartsTest::passwordsMasked() {
    const QString masked = mediasource::maskPassword("rtsp://admin:s3cret@10.0.0.2:554/live");
    QVERIFY(!masked.contains("s3cret"));
    QVERIFY(masked.contains("admin:****@10.0.0.2"));
    QCOMPARE(mediasource::maskPassword("rtmp://host/live"), QString("rtmp://host/live"));
    QCOMPARE(mediasource::maskPassword("/home/u/a:b@c.mp4"), QString("/home/u/a:b@c.mp4"));
}

void WindowPartsTest::urlHistory() {
    const QString path = dir_.filePath("url_list.txt");
    {
        OpenUrlDialog missing(path);
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(missing.urlBox()->count(), 0);
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (int i = 1; i <= 7; ++i) f.write(QString("rtmp://h/%1\n").arg(i).toUtf8());
    f.close();
    OpenUrlDialog dialog(path);
    QComboBox* box = dialog.urlBox();
    QCOMPARE(box->count(), 5);
    QCOMPARE(box->itemText(0), QString("rtmp://h/7"));
    QCOMPARE(box->itemText(4), QString("rtmp://h/3"));
    // Shown with the last address selected, so that typing replaces it.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(box->lineEdit()->selectedText(), QString("rtmp://h/7"));
    QTest::keyClicks(box->lineEdit(), "rtsp://cam/1");
    QCOMPARE(box->currentText(), QString("rtsp://cam/1"));
    dialog.hide();
    // Among the five shown: not added again.
    box->setEditText("rtmp://h/5");
    QCOMPARE(dialog.GetRmtpUrl(), QString("rtmp://h/5"));
    QCOMPARE(dialog.history().size(), 7);
    // Only further back: appended again, trimmed.
    box->setEditText("  rtmp://h/1  ");
    QCOMPARE(dialog.GetRmtpUrl(), QString("rtmp://h/1"));
    dialog.getUrlList();
    QCOMPARE(dialog.history().size(), 8);
    QCOMPARE(box->itemText(0), QString("rtmp://h/1"));
    // Not a stream address: refused and not stored.
    for (const char* bad : {"", "   ", "ftp://h/x", "/home/u/a.mp4", "rtmp:/h"}) {
        box->setEditText(bad);
        QCOMPARE(dialog.GetRmtpUrl(), QString());
    }
    dialog.getUrlList();
    QCOMPARE(dialog.history().size(), 8);
    // Addresses may hold passwords: only the owner reads the file.
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                              QFile::WriteOther),
             QFile::Permissions());
    QFile back(path);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll().count('\n'), 8);
}

namespace {
// A medium's plug-in with the sound tracks a test gives it; remembers what was chosen.
class TracksPlugin : public VexaPanoPlayer::Plugin {
public:
    std::vector<VexaPanoPlayer::SoundTrack> tracks;
    std::vector<int> chosen;
    std::vector<VexaPanoPlayer::PluginMetaData> getPluginMetaDatas() override { return {}; }
    std::string getDescription() override { return "tracks"; }
    std::vector<VexaPanoPlayer::SoundTrack> soundTracks() override { return tracks; }
    bool selectSoundTrack(int id) override {
        chosen.push_back(id);
        return true;
    }
};
}  // namespace

// One entry per track, the playing one checked, names from the file as plain text; usable
// only with two tracks or more; choosing one hands its id to the plug-in, and nothing once
// the plug-in has gone.
void WindowPartsTest::soundTrackMenu() {
    auto plugin = std::make_shared<TracksPlugin>();
    SoundTrackMenu menu;
    menu.setPlugin(plugin);
    QVERIFY(!menu.isEnabled());
    QCOMPARE(menu.actions().size(), 0);

    VexaPanoPlayer::SoundTrack a;
    a.id = 1;
    a.playing = true;
    a.channels = 2;
    a.codec = "aac";
    a.language = "eng";
    VexaPanoPlayer::SoundTrack b;
    b.id = 3;
    b.codec = "ac3";
    b.title = "Director & <b>crew</b>";
    plugin->tracks = {a};
    menu.setPlugin(plugin);
    QCOMPARE(menu.actions().size(), 1);
    QVERIFY(!menu.isEnabled());

    plugin->tracks = {a, b};
    menu.setPlugin(plugin);
    QVERIFY(menu.isEnabled());
    const QList<QAction*> actions = menu.actions();
    QCOMPARE(actions.size(), 2);
    QVERIFY(actions[0]->isChecked());
    QVERIFY(!actions[1]->isChecked());
    QVERIFY(actions[0]->text().contains("eng"));
    QVERIFY(actions[1]->text().contains("Director && <b>crew</b>"));
    actions[1]->trigger();
    QCOMPARE(plugin->chosen, std::vector<int>{3});

    std::weak_ptr<TracksPlugin> gone = plugin;
    plugin.reset();
    QVERIFY(gone.expired());
    actions[0]->trigger();  // the medium changed: nothing to hand it to, and no crash
}

namespace {
// Relative luminance of a colour (sRGB).
double luminance(QRgb rgb) {
    auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}
}  // namespace

void WindowPartsTest::barIconsReadable_data() {
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("state");
    QTest::addColumn<double>("contrast");  // the least ratio of glyph to bar
    const QList<QPair<const char*, QStyle::StandardPixmap>> icons{
        {"play", QStyle::SP_MediaPlay},           {"pause", QStyle::SP_MediaPause},
        {"volume", QStyle::SP_MediaVolume},       {"muted", QStyle::SP_MediaVolumeMuted},
        {"full screen", QStyle::SP_TitleBarMaxButton}, {"leave full screen", QStyle::SP_TitleBarNormalButton}};
    for (const auto& icon : icons) {
        // Normal and hover as text must read (3:1 for graphics); disabled still shows.
        QTest::newRow(qPrintable(QString("%1 normal").arg(icon.first))) << int(icon.second) << "normal" << 3.0;
        QTest::newRow(qPrintable(QString("%1 hover").arg(icon.first))) << int(icon.second) << "hover" << 3.0;
        QTest::newRow(qPrintable(QString("%1 disabled").arg(icon.first))) << int(icon.second) << "disabled" << 2.0;
    }
}

void WindowPartsTest::barIconsReadable() {
    // The bar over a mid-grey picture: its buttons' glyphs stand out from it in every state.
    QFETCH(int, icon);
    QFETCH(QString, state);
    QFETCH(double, contrast);
    BottomBar bar("en_US");
    bar.resize(800, BottomBar::kHeight);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    for (QToolButton* button : {bar.playButton(), bar.volumeButton(), bar.fullScreenButton()}) {
        button->setIcon(bar.style()->standardIcon(QStyle::StandardPixmap(icon)));
        button->setEnabled(state != "disabled");
        button->setAttribute(Qt::WA_UnderMouse, state == "hover");
        QImage picture(bar.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor(128, 128, 128));
        bar.render(&picture);
        const QRect area = button->geometry();
        const double background = luminance(picture.pixel(area.topLeft() + QPoint(1, 1)));
        double brightest = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) brightest = std::max(brightest, luminance(picture.pixel(x, y)));
        const double ratio = (brightest + 0.05) / (background + 0.05);
        QVERIFY2(ratio >= contrast, qPrintable(QString("%1: contrast %2").arg(button->objectName()).arg(ratio)));
    }
}

QTEST_MAIN(WindowPartsTest)
#include "window_parts_test.moc"
