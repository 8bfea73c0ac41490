// The smaller features behind the menus: file information, capture, update check, help
// documents and the About box.
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QSettings>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "about.h"
#include "capture.h"
#include "file_info.h"
#include "help_docs.h"
#include "osd_message.h"
#include "shell_notice.h"
#include "typebar.h"
#include "update_check.h"
#include "window_report.h"

#include "mediameta/media_meta.h"
#include "panoplayer/entity/plugin_types.h"

#include "halvion_version.h"

#include <sys/stat.h>

// Each slot runs between init and cleanup, so every test gets a fresh temporary folder, an empty
// notice list, a yes answer and the original PATH.
class FeaturesTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fileInfoTexts_data();
    void fileInfoTexts();
    void fileInfoDialog();
    void fileInfoMovie();
    void captureNames_data();
    void captureNames();
    void captureFolder();
    void captureSaveAndFailure();
    void screenShotImage();
    void updateParse_data();
    void updateParse();
    void updateOffer();
    void updateOff();
    void helpDocuments();
    void helpNotices();
    void about();

private:
    // QVERIFY inside this helper only leaves the helper, so a failed write still lets the calling
    // test go on. Only the owner can read, write and run the script, which is enough for it to be
    // found on PATH and started.
    void writeScript(const QString& path, const QByteArray& body) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // Created in init and deleted in cleanup, which removes every file a test left in it.
    QTemporaryDir* dir_ = nullptr;
    // Texts that would have been shown to the user, in order, collected by the handler set in
    // init.
    QStringList notices_;
    // What the handler answers for each notice; updateOffer sets it to false to decline.
    bool answer_ = true;
    // PATH as it was before the test, restored in cleanup because helpNotices points it at its own
    // folders.
    QByteArray path_;
};

void FeaturesTest::init() {
    dir_ = new QTemporaryDir;
    notices_.clear();
    answer_ = true;
    path_ = qgetenv("PATH");
    // The handler stands in for the notice dialogs, so nothing modal opens and each text can be
    // checked.
    shellnotice::SetHandler([this](const QString& text, shellnotice::Buttons) {
        notices_ << text;
        return answer_;
    });
}

void FeaturesTest::cleanup() {
    // The handler is reset first so that no notice raised after this point reaches a fixture whose
    // folder is gone.
    shellnotice::SetHandler({});
    qputenv("PATH", path_);
    delete dir_;
}

void FeaturesTest::fileInfoTexts_data() {
    QTest::addColumn<double>("fps");
    QTest::addColumn<QString>("fpsText");
    QTest::addColumn<qlonglong>("bits");
    QTest::addColumn<QString>("kbps");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("khz");
    // Kbps divides by 1024: 20971520 gives 20480 and 1023 gives 0, so the remainder is dropped;
    // KHz drops it too, so 44100 gives 44.
    QTest::newRow("29.97") << 29.97 << "29.97fps" << 20971520LL << "20480kbps" << 48000 << "48kHz";
    QTest::newRow("30") << 30.0 << "30fps" << 1023LL << "0kbps" << 44100 << "44kHz";
    // Trailing digits are cut to three decimals, so 23.976023976 shows as 23.976, while 30.0 shows
    // with none.
    QTest::newRow("long fraction") << 23.976023976 << "23.976fps" << 131072LL << "128kbps" << 0 << "0kHz";
}

void FeaturesTest::fileInfoTexts() {
    QFETCH(double, fps);
    QFETCH(QString, fpsText);
    QFETCH(qlonglong, bits);
    QFETCH(QString, kbps);
    QFETCH(int, rate);
    QFETCH(QString, khz);
    QCOMPARE(fileinfo::FrameRate(fps), fpsText);
    QCOMPARE(fileinfo::Kbps(bits), kbps);
    QCOMPARE(fileinfo::KHz(rate), khz);
    // Width and height are joined by an asterisk with no spaces.
    QCOMPARE(fileinfo::Resolution(3840, 1920), QString("3840*1920"));
}

void FeaturesTest::fileInfoDialog() {
    // A movie: all rows, 480 x 360, the file name (a backslash is part of it) in the title.
    FileInformation movie;
    // The first argument marks a movie, which gets the fixed movie size checked below.
    movie.SetFileType(true, "/m/clip\\1.mp4");
    FileMediaInfo info;
    info.width = 3840;
    info.height = 1920;
    info.frameRate = 29.97;
    // 20971520 bits per second, the same value as the first data row, so this row must read
    // 20480kbps.
    info.videoBitrate = 20 * 1024 * 1024;
    info.audioBitrate = 128 * 1024;
    info.sampleRate = 48000;
    movie.SetMediaInfo(info);
    QCOMPARE(movie.size(), QSize(480, 360));
    QCOMPARE(movie.titleBar()->TitleText(), QString("clip\\1.mp4"));
    QCOMPARE(movie.RowText("resolution"), QString("3840*1920"));
    QCOMPARE(movie.RowText("frameRate"), QString("29.97fps"));
    QCOMPARE(movie.RowText("videoBitrate"), QString("20480kbps"));
    QCOMPARE(movie.RowText("audioBitrate"), QString("128kbps"));
    QCOMPARE(movie.RowText("sampleRate"), QString("48kHz"));

    // A picture from a twin-lens camera: its size read from the file, the camera from its tags.
    const QString plain = dir_->filePath("plain.jpg");
    QImage image(64, 32, QImage::Format_RGB888);
    image.fill(Qt::blue);
    QVERIFY(image.save(plain, "JPEG"));
    const QString tagged = dir_->filePath("tagged.jpg");
    // Written by mediaMetaSetPictureExif into a copy of plain as the value of the Model tag; the
    // camera row is expected to read "Twin-lens camera" from it.
    const QByteArray cal = "2_1000.5_1000.5_960.0_0_0_0_3000.5_1000.5_960.0_0_0_0_4000_2000_1_0_0_0";
    QVERIFY(mediaMetaSetPictureExif(QFile::encodeName(plain).constData(), QFile::encodeName(tagged).constData(),
                                    "Model", cal.constData()));
    for (const QString& locale : {QString("en_US"), QString("zh_CN")}) {
        QString camera;
        QSize size;
        // Show hands the dialog to the callback. The values are copied out so the checks that need
        // the loop variable run after it.
        FileInformation::Show(nullptr, tagged, false, FileMediaInfo(), locale, [&](FileInformation* d) {
            // The size and the camera come from the file, read off the GUI thread.
            QTRY_VERIFY(!d->IsProbing());
            camera = d->RowText("camera");
            size = d->size();
            QCOMPARE(d->RowText("resolution"), QString("64*32"));
            // A picture has no frame rate, so that row stays empty.
            QVERIFY(d->RowText("frameRate").isEmpty());
        });
        // The classic width; taller than the classic 220 only as far as the rows need.
        QCOMPARE(size.width(), locale == "zh_CN" ? 360 : 420);
        QVERIFY(size.height() >= 220 && size.height() < 300);
        QCOMPARE(camera, QString("Twin-lens camera"));
    }
    // The untagged copy has the same size but no camera row.
    FileInformation::Show(nullptr, plain, false, FileMediaInfo(), "en_US", [&](FileInformation* d) {
        QTRY_VERIFY(!d->IsProbing());
        QCOMPARE(d->RowText("resolution"), QString("64*32"));
        QVERIFY(d->RowText("camera").isEmpty());
    });

    // Markup in a tag or a name is text: an image tag naming a FIFO once blocked the window for
    // ever, one naming a device grew memory without end, a font tag changed the colour.
    if (QStandardPaths::findExecutable("exiftool").isEmpty()) QSKIP("needs exiftool");
    const QString fifo = dir_->filePath("fifo");
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString serial = QString("<img src=\"%1\"><font color=red>x</font>").arg(fifo);
    // The file name itself begins with markup and must reach the title unchanged.
    const QString hostile = dir_->filePath("<i>pano.jpg");
    QVERIFY(QFile::copy(tagged, hostile));
    // The doubled -q silences exiftool and -overwrite_original keeps it from leaving a backup
    // beside the file; the tag goes into IFD0 of the copy.
    QCOMPARE(QProcess::execute("exiftool", {"-q", "-q", "-overwrite_original", "-IFD0:LensSerialNumber=" + serial,
                                            hostile}),
             0);
    FileInformation::Show(nullptr, hostile, false, FileMediaInfo(), "en_US", [&](FileInformation* d) {
        QTRY_VERIFY(!d->IsProbing());
        QVERIFY2(d->RowText("camera").endsWith(", serial number " + serial), qPrintable(d->RowText("camera")));
        QCOMPARE(d->titleBar()->TitleText(), QString("<i>pano.jpg"));
        // Any label whose text holds a '<' must be plain text, or Qt would read the tags as rich
        // text.
        for (QLabel* label : d->findChildren<QLabel*>())
            if (label->text().contains('<')) QCOMPARE(label->textFormat(), Qt::PlainText);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        d->grab();  // draws every label: returns at once when nothing is loaded
    });
}

void FeaturesTest::fileInfoMovie() {
    // The twin-lens sample movie, deep in a folder with a long name: every row shows whole
    // (the serial number once ran out of the dialog), and what the header says matches
    // ffprobe's reading of the same file.
    if (QStandardPaths::findExecutable("ffprobe").isEmpty()) QSKIP("needs ffprobe");
    // Two nested long names, so the path row is long enough to test whether it is cut.
    const QString folder = dir_->filePath("a_folder_with_a_rather_long_name_that_has_no_blanks_in_it/and_one_more");
    QVERIFY(QDir().mkpath(folder));
    const QString movie = folder + "/sample_twin_fisheye_with_a_long_name_of_its_own.mp4";
    QVERIFY(QFile::copy(HALVION_TEST_SOURCE_DIR "/assets/sample/sample_twin_fisheye.mp4", movie));
    QProcess probe;
    // ffprobe prints JSON holding the container name and bit rate, and per stream its type, codec
    // name and channel layout.
    probe.start("ffprobe", {"-v", "error", "-show_entries",
                            "format=format_long_name,bit_rate:stream=codec_type,codec_long_name,channel_layout",
                            "-of", "json", movie});
    QVERIFY(probe.waitForFinished(30000));
    const QJsonObject json = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    QMap<QString, QString> said;
    said["container"] = json["format"].toObject()["format_long_name"].toString();
    said["bitrate"] = json["format"].toObject()["bit_rate"].toString();
    for (const QJsonValue& v : json["streams"].toArray()) {
        const QJsonObject stream = v.toObject();
        // Keyed by stream type, so said["video"] and said["audio"] hold codec names; a later
        // stream of the same type overwrites an earlier one.
        said[stream["codec_type"].toString()] = stream["codec_long_name"].toString();
        if (stream["codec_type"] == "audio") said["layout"] = stream["channel_layout"].toString();
    }
    // Proves ffprobe read the file before its answers are used as the expected values.
    QCOMPARE(said["video"], QString("H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10"));

    FileMediaInfo reported;  // as the player reports it: sizes and rates, no names
    reported.width = 1280;
    reported.height = 640;
    reported.frameRate = 25;
    // With true the movie rows are built, and the reported size and frame rate fill the resolution
    // and frame rate rows.
    FileInformation::Show(nullptr, movie, true, reported, "en_US", [&](FileInformation* d) {
        QTRY_VERIFY(!d->IsProbing());
        QCOMPARE(d->RowText("path"), movie);
        QCOMPARE(d->RowText("fileSize"), fileinfo::Size(QFileInfo(movie).size()));
        // The duration is shown as hours, minutes and seconds with two digits each.
        QCOMPARE(d->RowText("duration"), QString("00:00:04"));
        QCOMPARE(d->RowText("container"), said["container"]);
        QCOMPARE(d->RowText("videoCodec"), said["video"]);
        QCOMPARE(d->RowText("resolution"), QString("1280*640"));
        QCOMPARE(d->RowText("frameRate"), QString("25fps"));
        // ffprobe gives the bit rate in bits per second, and the dialog must apply the same 1024
        // division as Kbps.
        QCOMPARE(d->RowText("bitrate"), fileinfo::Kbps(said["bitrate"].toLongLong()));
        // The sound row is the audio codec name, a comma and the channel layout.
        QCOMPARE(d->RowText("soundFormat"), said["audio"] + ", " + said["layout"]);
        QCOMPARE(d->RowText("sampleRate"), QString("48kHz"));
        QCOMPARE(d->RowText("camera"), QString("Twin-lens camera, serial number Z5SAMPLE0001"));
        QCOMPARE(d->width(), 480);
        QVERIFY(d->height() >= 360);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        // CutTexts lists every text that does not fit its widget; the joined list becomes the
        // failure message.
        const QStringList cut = windowreport::CutTexts(d);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(" | ")));
    });

    // A closed dialog does not wait for a header that never comes: a FIFO named like a movie.
    const QString fifo = dir_->filePath("stuck.mp4");
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    // Measures how long Show takes to return for the FIFO, which must be under five seconds.
    QElapsedTimer clock;
    clock.start();
    FileInformation::Show(nullptr, fifo, true, reported, "en_US", [&](FileInformation* d) {
        QVERIFY(!d->IsProbing());  // not a regular file: nothing is read
    });
    QVERIFY(clock.elapsed() < 5000);
}

void FeaturesTest::captureNames_data() {
    QTest::addColumn<QString>("media");
    QTest::addColumn<QString>("name");
    // The base name runs up to the last dot of the file name only, so a dot in a folder is ignored
    // and "x.y.jpg" keeps "x.y"; an empty media path gives an empty name.
    QTest::newRow("movie") << "/a/clip.mp4" << "clip_capture.JPG";
    QTest::newRow("dotted folder") << "/a.b/clip" << "clip_capture.JPG";
    QTest::newRow("two dots") << "/a/x.y.jpg" << "x.y_capture.JPG";
    QTest::newRow("nothing open") << "" << "";
}

void FeaturesTest::captureNames() {
    QFETCH(QString, media);
    QFETCH(QString, name);
    QCOMPARE(capture::DefaultName(media), name);
}

void FeaturesTest::captureFolder() {
    // HOME and XDG_CONFIG_HOME are saved, and HOME points at the temporary folder so only the
    // subfolders made here can be found.
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", dir_->path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    // Three readings in order: HOME itself when it has no subfolder, Downloads once it exists,
    // then Pictures in preference to Downloads.
    const QString none = capture::DefaultFolder();
    QVERIFY(QDir(dir_->path()).mkdir("Downloads"));
    const QString downloads = capture::DefaultFolder();
    QVERIFY(QDir(dir_->path()).mkdir("Pictures"));
    const QString pictures = capture::DefaultFolder();
    // The environment is restored before any QCOMPARE, because a failing comparison returns at
    // once and would leave HOME changed.
    qputenv("HOME", home);
    // An XDG_CONFIG_HOME that was empty or unset before stays unset.
    if (!config.isEmpty()) qputenv("XDG_CONFIG_HOME", config);
    QCOMPARE(none, dir_->path());
    QCOMPARE(downloads, dir_->filePath("Downloads"));
    QCOMPARE(pictures, dir_->filePath("Pictures"));
}

void FeaturesTest::captureSaveAndFailure() {
    QImage shot(40, 20, QImage::Format_RGBA8888);
    shot.fill(QColor(200, 30, 30));
    QString asked;
    const QString target = dir_->filePath("view");
    QWidget window;
    window.resize(800, 400);
    // The window owns the message widget and deletes it with itself.
    auto* osd = new OsdMessage(&window);
    window.show();
    // The callback replaces the file dialog: it records the title, starting path and filter, and
    // returns a target without an extension.
    QVERIFY(capture::CaptureView(&window, shot, "/m/clip.mp4",
                                 [&](QWidget*, const QString& title, const QString& start, const QString& filter) {
                                     asked = title + "|" + start + "|" + filter;
                                     return target;
                                 }));
    // The dialog asks for a file, not a folder; the saved picture is named on screen.
    QCOMPARE(asked, "Save the view as a picture|" + capture::DefaultFolder() + "/clip_capture.JPG|Images(*.jpg *.JPG);");
    QVERIFY(osd->isVisible());
    // The target had no extension, so ".jpg" is appended and the full path is shown on screen.
    QCOMPARE(osd->text(), "View saved as " + target + ".jpg");
    QImageReader reader(target + ".jpg");
    // QImageReader sniffs the content, so this proves a JPEG was written, not just that the name
    // ends in .jpg.
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QImage back = reader.read();
    QCOMPARE(back.size(), QSize(40, 20));
    // JPEG is lossy, so the red channel only has to land within 12 of 200.
    QVERIFY(qAbs(back.pixelColor(20, 10).red() - 200) < 12);
    QVERIFY(notices_.isEmpty());

    // Cancelled: nothing saved, nothing said.
    QVERIFY(!capture::CaptureView(nullptr, shot, "", [](QWidget*, const QString&, const QString&, const QString&) {
        return QString();
    }));
    QVERIFY(notices_.isEmpty());

    // A folder that does not exist, and an empty picture: "Save failed!".
    QVERIFY(!capture::CaptureView(nullptr, shot, "", [&](QWidget*, const QString&, const QString&, const QString&) {
        return dir_->filePath("missing/view.jpg");
    }));
    // A null image also fails, and no file is left behind.
    QVERIFY(!capture::CaptureView(nullptr, QImage(), "", [&](QWidget*, const QString&, const QString&, const QString&) {
        return dir_->filePath("empty.jpg");
    }));
    QCOMPARE(notices_, (QStringList{"Save failed!", "Save failed!"}));
    QVERIFY(!QFile::exists(dir_->filePath("empty.jpg")));
}

void FeaturesTest::screenShotImage() {
    // Two by two RGBA pixels, row after row: red and green on the top row, blue and (10, 20, 30)
    // below, all opaque.
    uint8_t pixels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255};
    VexaPanoPlayer::ScreenShot shot;
    shot.width = 2;
    shot.height = 2;
    shot.data = pixels;
    const QImage image = capture::FromScreenShot(&shot);
    // Changing the buffer after the call must not change the image, which the next checks prove.
    pixels[0] = 0;  // the image is a copy
    QCOMPARE(image.size(), QSize(2, 2));
    QCOMPARE(image.pixelColor(0, 0), QColor(255, 0, 0));
    QCOMPARE(image.pixelColor(1, 0), QColor(0, 255, 0));
    QCOMPARE(image.pixelColor(0, 1), QColor(0, 0, 255));
    QCOMPARE(image.pixelColor(1, 1), QColor(10, 20, 30));
    // A missing screenshot and one with zero width, height and data both give a null image.
    QVERIFY(capture::FromScreenShot(nullptr).isNull());
    QVERIFY(capture::FromScreenShot(new VexaPanoPlayer::ScreenShot()).isNull());
}

void FeaturesTest::updateParse_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("page");
    // The page is kept only when it is https on the same host as the address passed to Parse, with
    // no user info; any other page leaves it empty while the version still counts.
    const QString page = "https://updates.example.org/halvion/download.html";
    QTest::newRow("plain") << QByteArray("HalvionPlayerLinux=1.2.3=https://updates.example.org/halvion/download.html")
                           << true << "1.2.3" << page;
    QTest::newRow("around text") << QByteArray("HalvionPlayerMac=9.9=x.dmg\nHalvionPlayerLinux=0.2=https://updates.example.org/halvion/download.html\nmore")
                                 << true << "0.2" << page;
    // The key may appear only once; two copies make the whole text invalid.
    QTest::newRow("key twice") << QByteArray("HalvionPlayerLinux=1.0=a HalvionPlayerLinux=2.0=b") << false << "" << "";
    QTest::newRow("no key") << QByteArray("HalvionPlayerMac=1.0002=x.dmg") << false << "" << "";
    QTest::newRow("not a version") << QByteArray("HalvionPlayerLinux=latest=https://updates.example.org/x") << false << "" << "";
    // The explicit length of 56 keeps the zero byte and the 52 bytes after it in the array, so the
    // key after the zero byte must not be found.
    QTest::newRow("after a zero byte") << QByteArray("abc\0HalvionPlayerLinux=2.0=https://updates.example.org/x", 56) << false << "" << "";
    QTest::newRow("http page") << QByteArray("HalvionPlayerLinux=2.0=http://updates.example.org/x") << true << "2.0" << "";
    QTest::newRow("other host") << QByteArray("HalvionPlayerLinux=2.0=https://evil.example.com/x") << true << "2.0" << "";
    QTest::newRow("host lookalike") << QByteArray("HalvionPlayerLinux=2.0=https://updates.example.org.evil.com/x") << true << "2.0" << "";
    QTest::newRow("user info") << QByteArray("HalvionPlayerLinux=2.0=https://a@updates.example.org/x") << true << "2.0" << "";
    // A version with no page is still valid.
    QTest::newRow("no page") << QByteArray("HalvionPlayerLinux=2.0") << true << "2.0" << "";
    QTest::newRow("file page") << QByteArray("HalvionPlayerLinux=2.0=file:///etc/passwd") << true << "2.0" << "";
}

void FeaturesTest::updateParse() {
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    QFETCH(QString, version);
    QFETCH(QString, page);
    // The address fixes the host that a download page must match.
    const updatecheck::VersionInfo info = updatecheck::Parse(body, QUrl("https://updates.example.org/install/version.txt"));
    QCOMPARE(info.valid, valid);
    // For invalid rows only the flag is compared.
    if (!valid) return;
    QCOMPARE(info.version, QVersionNumber::fromString(version));
    QCOMPARE(info.page.toString(), page);
}

void FeaturesTest::updateOffer() {
    UpdateChecker checker(nullptr);
    checker.SetAddress(QUrl("https://updates.example.org/install/version.txt"));
    checker.SetCurrentVersion(QVersionNumber(1, 0));
    QList<QUrl> opened;
    // The opener records the page instead of launching a browser and reports success.
    checker.SetPageOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    const QByteArray newer = "HalvionPlayerLinux=1.0.1=https://updates.example.org/get.html";
    // Evaluate returns true when an update is offered; answer_ is true, so the page is opened
    // once.
    QVERIFY(checker.Evaluate(newer));
    QCOMPARE(notices_, QStringList{"A software update is available. Proceed to download the update?"});
    QCOMPARE(opened, QList<QUrl>{QUrl("https://updates.example.org/get.html")});

    answer_ = false;  // the user declines: nothing opened
    // Still offered, so true, even though the user declines.
    QVERIFY(checker.Evaluate(newer));
    QCOMPARE(opened.size(), 1);

    notices_.clear();
    // An equal or an older version is not offered, and no notice is shown.
    QVERIFY(!checker.Evaluate("HalvionPlayerLinux=1.0=https://updates.example.org/get.html"));
    QVERIFY(!checker.Evaluate("HalvionPlayerLinux=0.9.9=https://updates.example.org/get.html"));
    // Newer, but the page is elsewhere: not offered.
    QVERIFY(!checker.Evaluate("HalvionPlayerLinux=3.0=https://elsewhere.example.com/get.html"));
    QVERIFY(notices_.isEmpty());
    QCOMPARE(opened.size(), 1);
    // The current version comes from HALVION_VERSION.
    QCOMPARE(updatecheck::CurrentVersion(), QVersionNumber::fromString(HALVION_VERSION));
}

void FeaturesTest::updateOff() {
    UpdateChecker checker(nullptr);
    // With no address set, no check is started.
    QVERIFY(!checker.CheckForUpdate());
    checker.SetAddress(QUrl("http://updates.example.org/install/version.txt"));
    // An http address is refused and the address stays empty.
    QVERIFY(checker.Address().isEmpty());
    QVERIFY(!checker.CheckForUpdate());

    const QString ini = dir_->filePath("HalvionPlayer.ini");
    // A settings file that does not exist gives an empty address.
    QVERIFY(updatecheck::ConfiguredAddress(ini).isEmpty());
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue("/update_url", "http://updates.example.org/v.txt");
    }
    QVERIFY(updatecheck::ConfiguredAddress(ini).isEmpty());
    {
        QSettings s(ini, QSettings::IniFormat);
        // Blanks around the value are trimmed and an https address is accepted.
        s.setValue("/update_url", " https://updates.example.org/v.txt ");
    }
    QCOMPARE(updatecheck::ConfiguredAddress(ini), QUrl("https://updates.example.org/v.txt"));

    // A server that does not answer: no offer, no notice.
    checker.SetAddress(QUrl("https://127.0.0.1:1/install/version.txt"));
    // CheckForUpdate returns true once the request has gone out; the result comes later through
    // Checked, whose first argument is false when no answer came.
    QSignalSpy checked(&checker, &UpdateChecker::Checked);
    QVERIFY(checker.CheckForUpdate());
    QVERIFY(checked.wait(20000));
    QCOMPARE(checked.at(0).at(0).toBool(), false);
    QVERIFY(notices_.isEmpty());
}

void FeaturesTest::helpDocuments() {
    // Of the locales shown, both zh ones get the Chinese document and every other gets the English
    // one.
    QCOMPARE(helpdocs::DocumentName("en_US"), QString("halvion_help_en.html"));
    QCOMPARE(helpdocs::DocumentName("fr_FR"), QString("halvion_help_en.html"));
    QCOMPARE(helpdocs::DocumentName("zh_CN"), QString("halvion_help_cn.html"));
    QCOMPARE(helpdocs::DocumentName("zh_TCN"), QString("halvion_help_cn.html"));
    // Both documents are there for a build run in place, and are complete documents.
    for (const QString& locale : {QString("en_US"), QString("zh_CN")}) {
        bool found = false;
        // found tells whether the document exists; the path is filled in either way and serves as
        // the failure message.
        const QString path = helpdocs::DocumentPath(locale, helpdocs::SearchDirs(), &found);
        QVERIFY2(found, qPrintable(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.startsWith("<!DOCTYPE html>"));
        QVERIFY(text.trimmed().endsWith("</html>"));
    }
}

void FeaturesTest::helpNotices() {
    // Documents in a folder with a blank; a viewer that records what it was given.
    const QString docs = dir_->filePath("help docs");
    QVERIFY(QDir().mkpath(docs));
    // The English document from the default search folders is the one copied.
    QVERIFY(QFile::copy(helpdocs::DocumentPath("en_US"), docs + "/halvion_help_en.html"));
    const QString bin = dir_->filePath("bin");
    QVERIFY(QDir().mkpath(bin));
    const QString record = dir_->filePath("viewer-args");
    // The fake viewer writes each argument in brackets on a line of its own, so a path split at
    // its blank would show as two lines.
    writeScript(bin + "/xdg-open", "for a in \"$@\"; do echo \"[$a]\"; done > '" + record.toUtf8() + "'\nexit 0\n");
    // PATH holds only the fake viewer's folder.
    qputenv("PATH", bin.toUtf8());

    // HELP_OPENED comes back before the viewer has run, so the record file is awaited with
    // QTRY_COMPARE.
    QCOMPARE(helpdocs::OpenHelpDocument(nullptr, "en_US", {docs}), helpdocs::HELP_OPENED);
    auto recorded = [&record]() {
        QFile f(record);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    };
    QTRY_COMPARE(recorded(), "[" + docs + "/halvion_help_en.html]");
    QVERIFY(notices_.isEmpty());

    // The viewer fails: the notice names the document (and the successful run above said nothing,
    // or there would be two notices).
    writeScript(bin + "/xdg-open", "exit 4\n");
    QCOMPARE(helpdocs::OpenHelpDocument(nullptr, "en_US", {docs}), helpdocs::HELP_OPENED);
    QTRY_COMPARE(notices_, QStringList{"The help document " + docs + "/halvion_help_en.html could not be opened."});

    // No Chinese document there.
    notices_.clear();
    // A missing document is reported at once, with its full path, and no viewer is started.
    QCOMPARE(helpdocs::OpenHelpDocument(nullptr, "zh_CN", {docs}), helpdocs::HELP_MISSING);
    QCOMPARE(notices_, QStringList{"The help document " + docs + "/halvion_help_cn.html is missing."});

    // No viewer at all.
    notices_.clear();
    // PATH now names a folder that does not exist, so no viewer can be found.
    qputenv("PATH", dir_->filePath("nothing").toUtf8());
    QCOMPARE(helpdocs::OpenHelpDocument(nullptr, "en_US", {docs}), helpdocs::HELP_NO_VIEWER);
    QCOMPARE(notices_.size(), 1);
    // Only the end of the text is fixed: the path of the document that could not be shown.
    QVERIFY(notices_[0].endsWith(docs + "/halvion_help_en.html"));
}

void FeaturesTest::about() {
    QWidget window;
    window.setGeometry(100, 100, 1100, 658);
    // ShowAbout returns the box already shown, with the window as its parent.
    About* box = About::ShowAbout(&window);
    QVERIFY(box->isVisible());
    QCOMPARE(box->size(), QSize(480, 340));
    QCOMPARE(box->VersionText(), QString("HalvionPlayer (V" HALVION_VERSION ")"));
    QVERIFY(box->linkLabel()->isHidden());
    // An http website leaves the link hidden; only the https one shows it, with a pointing-hand
    // cursor.
    box->SetWebsite(QUrl("http://example.org"));
    QVERIFY(box->linkLabel()->isHidden());
    box->SetWebsite(QUrl("https://example.org/halvion"));
    QVERIFY(!box->linkLabel()->isHidden());
    QCOMPARE(box->linkLabel()->cursor().shape(), Qt::PointingHandCursor);
    // The QPointer becomes null once the box is deleted; QTRY_VERIFY waits for close to lead to
    // that deletion.
    QPointer<About> guard(box);
    box->close();
    QTRY_VERIFY(!guard);
}

QTEST_MAIN(FeaturesTest)
#include "features_test.moc"
