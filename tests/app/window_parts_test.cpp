// The window's small parts: which addresses are streams, which files are supported, how
// passwords are hidden, and the stream address history.
#include <QComboBox>
#include <QLineEdit>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "media_source.h"
#include "open_url_dialog.h"

class WindowPartsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void streamDetection_data();
    void streamDetection();
    void fileTypes_data();
    void fileTypes();
    void passwordsMasked();
    void urlHistory();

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
    QTest::newRow("clip.MP4") << "clip.MP4" << true << false;
    QTest::newRow("clip.flv") << "clip.flv" << true << false;
    QTest::newRow("clip.mov") << "clip.mov" << true << false;
    QTest::newRow("clip.Mp4") << "clip.Mp4" << false << false;
    QTest::newRow("clip.mkv") << "clip.mkv" << false << false;
    QTest::newRow("photo.jpg") << "photo.jpg" << true << true;
    QTest::newRow("photo.jpeg") << "photo.jpeg" << true << true;
    QTest::newRow("PHOTO.JPG") << "PHOTO.JPG" << true << true;
    QTest::newRow("png inside .jpg") << "png_inside.jpg" << false << true;
    QTest::newRow("missing .jpg") << "missing.jpg" << false << true;
    QTest::newRow("no suffix") << "README" << false << false;
}

void WindowPartsTest::fileTypes() {
    QFETCH(QString, name);
    QFETCH(bool, supported);
    QFETCH(bool, picture);
    bool isPicture = !picture;
    QCOMPARE(mediasource::checkFileType(dir_.filePath(name), isPicture), supported);
    QCOMPARE(isPicture, picture);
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

QTEST_MAIN(WindowPartsTest)
#include "window_parts_test.moc"
