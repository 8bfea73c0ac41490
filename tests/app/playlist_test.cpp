// The play list: its file (round trips, hostile names, corrupt files kept aside) and its panel
// (adding, duplicates, deleting several rows, double-click, drops, notices).
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "playlist.h"
#include "playlist_store.h"
#include "shell_notice.h"
#include "window_report.h"

// Exercises the play list store and the Play_List panel through a fresh temporary folder per test
// function, with notices captured instead of shown.
class PlayListTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void plainFileUnchanged();
    void corruptFileKeptAside_data();
    void corruptFileKeptAside();
    void missingFileCreated();
    void notRegularFileLeftAlone_data();
    void notRegularFileLeftAlone();
    void unwritableFileNotice();
    void entryTexts_data();
    void entryTexts();
    void addKeepsOneEntryPerPath();
    void savedAfterEveryChange();
    void deleteSeveralRows();
    void deleteCurrentAndLast();
    void doubleClick();
    void dropAddsFiles();
    void modelMemory();
    void addFilesQuietly();
    void layoutKeptOrReadAgain();

private:
    QString readFile(const QString& path) {
        QFile f(path);
        // A missing file yields a marker text instead of an empty string, so a comparison with an
        // empty expected value cannot pass by accident.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<unreadable>");
    }
    void writeFile(const QString& path, const QByteArray& data) {
        QFile f(path);
        // QVERIFY inside this helper records the failure but returns only from the helper; the
        // calling test goes on.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // Checks with a second XML reader that the file is well-formed and counts its items.
    int wellFormedItems(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return -1;
        QXmlStreamReader xml(&f);
        int items = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("item")) ++items;
        }
        // The result is -1 for an unreadable or malformed file, so 0 means a well-formed list with
        // no items.
        return xml.hasError() ? -1 : items;
    }

    // Created in init and deleted in cleanup, so every test function starts with no list file and
    // no backups.
    QTemporaryDir* dir_ = nullptr;
    QStringList notices_;
};

void PlayListTest::init() {
    dir_ = new QTemporaryDir;
    QVERIFY(dir_->isValid());
    notices_.clear();
    // Every notice is recorded and answered with true, so no dialog waits for a user; tests
    // compare notices_ to check exactly which messages were raised.
    shellnotice::SetHandler([this](const QString& text, shellnotice::Buttons) {
        notices_ << text;
        return true;
    });
}

void PlayListTest::cleanup() {
    // The handler is cleared so it does not outlive the test function whose notices_ it fills.
    shellnotice::SetHandler({});
    delete dir_;
}

// Names and paths that XML text cannot hold as they are: markup characters, control characters,
// carriage return, tab and newline, percent signs, blanks only, a backslash, and a stream URL with
// a query.
void PlayListTest::roundTrip_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("ascii") << "clip" << "/media/clip.mp4";
    QTest::newRow("non-ascii") << QString::fromUtf8("全景 Ünïcødé 🎥") << QString::fromUtf8("/home/u/视频/全景 Ünïcødé 🎥.mp4");
    QTest::newRow("markup") << "a<b>&\"c'" << "/tmp/a<b>&\"c'.mp4";
    QTest::newRow("control characters") << QString("a\x01" "b\x1f" "c") << QString("/tmp/a\x01" "b\x1f" "c.mp4");
    QTest::newRow("carriage return and tab") << QString("a\rb\tc\nd") << QString("/tmp/a\rb\tc\nd.mp4");
    QTest::newRow("percent signs") << "100%u0041%25" << "/tmp/100%u0041%25.mp4";
    QTest::newRow("blanks only") << "   " << "/tmp/   .mp4";
    QTest::newRow("backslash") << "a\\b" << "/tmp/a\\b.mp4";
    QTest::newRow("stream") << "live" << "rtmp://host/app/live?x=1&y=2";
}

void PlayListTest::roundTrip() {
    QFETCH(QString, name);
    QFETCH(QString, path);
    const QString file = dir_->filePath("HalvionPlayer.plist");
    QVector<PlayListEntry> entries;
    entries.push_back({0, name, path, "00:01:02", 6});
    entries.push_back({1, "other", "/x/other.jpg", "jpg", -1});
    entries.back().layout = "projection=0;stereo=1;left=0.25;right=0.25;yaw=-30.5;origin=GPano";
    // Loading must keep this repeated entry too; Count() equal to 3 below shows that loading does
    // not apply the one-entry-per-path rule that AddFile keeps.
    entries.push_back({0, name, path, "00:01:02", 6});  // the file keeps what it is given
    QVERIFY(playliststore::Save(file, entries));
    // A separate reader counts the items, so escaping that breaks the markup fails here even if
    // the store could read its own output.
    QCOMPARE(wellFormedItems(file), 3);

    QVector<PlayListEntry> loaded;
    QCOMPARE(playliststore::Load(file, &loaded), playliststore::LOAD_OK);
    QCOMPARE(loaded.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(loaded[i].name, entries[i].name);
        QCOMPARE(loaded[i].path, entries[i].path);
        QCOMPARE(loaded[i].extip, entries[i].extip);
        QCOMPARE(loaded[i].model, entries[i].model);
        QCOMPARE(loaded[i].type, entries[i].type);
        // The layout text of the second entry must come back character for character.
        QCOMPARE(loaded[i].layout, entries[i].layout);
    }

    // The same through the panel: load, save, load.
    Play_List list;
    list.SetFilePath(file);
    QVERIFY(list.LoadPlayListFile());
    QCOMPARE(list.Count(), 3);
    QVERIFY(list.SavePlayListFile());
    QVERIFY(playliststore::Load(file, &loaded) == playliststore::LOAD_OK);
    // Loading through the panel and saving again must write back exactly the entries first given,
    // in the same order.
    QVERIFY(loaded == entries);
    QVERIFY(notices_.isEmpty());
}

void PlayListTest::plainFileUnchanged() {
    // Ordinary names are written as plain XML: declaration, root, items indented by 4.
    const QString file = dir_->filePath("list.PLIST");
    // The upper-case ".PLIST" suffix is accepted, so the suffix check ignores case.
    QVERIFY(playliststore::Save(file, {{0, "clip", "/a/clip.mp4", "00:00:10", 1}}));
    const QString text = readFile(file);
    QVERIFY2(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist>\n    <item type=\"video\">\n"
                             "        <name>clip</name>\n        <path>/a/clip.mp4</path>\n"),
             qPrintable(text));
    // An ordinary name must not be written with the "escaped" form that the store uses for other
    // names.
    QVERIFY(!text.contains("escaped"));
    QVERIFY(playliststore::Save(file, {}));
    // An empty list is written as a self-closing root element.
    QVERIFY(readFile(file).contains("<plist/>"));
    QVERIFY(!playliststore::Save(dir_->filePath("list.xml"), {}));  // only ".plist" names
}

// Each row is content the loader must reject: not XML, no root element, a root whose name differs
// only in case, a cut-off element, and deeply nested items.
void PlayListTest::corruptFileKeptAside_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not xml") << QByteArray("this is not a play list");
    QTest::newRow("no root") << QByteArray("<?xml version=\"1.0\"?>");
    QTest::newRow("capital P root") << QByteArray("<?xml version=\"1.0\"?><Plist><item type=\"video\"/></Plist>");
    QTest::newRow("truncated") << QByteArray("<?xml version=\"1.0\"?><plist><item type=\"video\"><name>a</na");
    // 390 KB that once exhausted the stack of a recursive reader at every start.
    QTest::newRow("30000 nested items") << QByteArray("<?xml version=\"1.0\"?><plist>") + QByteArray("<item>").repeated(30000);
}

void PlayListTest::corruptFileKeptAside() {
    QFETCH(QByteArray, content);
    const QString file = dir_->filePath("HalvionPlayer.plist");
    // An older backup already exists, so the corrupt file must go to a numbered name and leave
    // this one untouched.
    writeFile(dir_->filePath("HalvionPlayer.plist.bak"), "an older backup");
    writeFile(file, content);
    Play_List list;
    list.SetFilePath(file);
    // The failed load leaves the panel empty and writes a fresh, well-formed list with no items in
    // place of the corrupt file.
    QVERIFY(!list.LoadPlayListFile());
    QVERIFY(list.IsEmpty());
    // The unusable file is kept beside the fresh list, and the older backup stays as it was.
    QCOMPARE(readFile(file + ".1.bak").toUtf8(), content);
    QCOMPARE(readFile(file + ".bak"), QString("an older backup"));
    QCOMPARE(wellFormedItems(file), 0);
    // The fresh list is usable at once.
    list.AddFile(dir_->filePath("a.mp4"), false, 1000, true);
    QVector<PlayListEntry> loaded;
    QCOMPARE(playliststore::Load(file, &loaded), playliststore::LOAD_OK);
    QCOMPARE(loaded.size(), 1);
}

void PlayListTest::missingFileCreated() {
    const QString file = dir_->filePath("HalvionPlayer.plist");
    Play_List list;
    list.SetFilePath(file);
    // A missing file counts as a failed load, yet an empty well-formed list file is created, with
    // no notice and no backup.
    QVERIFY(!list.LoadPlayListFile());
    QCOMPARE(wellFormedItems(file), 0);
    QVERIFY(notices_.isEmpty());
    QVERIFY(!QFile::exists(file + ".bak"));
    list.SetFilePath(dir_->filePath("other.txt"));  // ignored: not a ".plist" name
    // FilePath still reports the earlier ".plist" name.
    QCOMPARE(list.FilePath(), file);
}

// A FIFO (which would hold the start for ever), a device or a folder under the list's name is
// neither read, moved nor replaced; the list works in memory for the run.
void PlayListTest::notRegularFileLeftAlone_data() {
    QTest::addColumn<QString>("node");
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("link to a device") << "link to a device";
    QTest::newRow("folder") << "folder";
}

void PlayListTest::notRegularFileLeftAlone() {
    QFETCH(QString, node);
    const QString file = dir_->filePath("HalvionPlayer.plist");
    // mkfifo makes a named pipe at the list's path; opening it for reading would block until a
    // writer appears.
    if (node == "fifo") QVERIFY(mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
    else if (node == "folder") QVERIFY(QDir().mkdir(file));
    else {
        // A private node of the null device: a fault here must not cost the machine its /dev/null.
        const QString device = dir_->filePath("device");
        if (mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("cannot make a device node here");
        QVERIFY(QFile::link(device, file));
    }
    QVector<PlayListEntry> loaded;
    // The store detects a node that is not a regular file before reading it.
    QCOMPARE(playliststore::Load(file, &loaded), playliststore::LOAD_NOT_REGULAR);
    Play_List list;
    list.SetFilePath(file);
    QVERIFY(!list.LoadPlayListFile());
    list.AddFile(dir_->filePath("a.mp4"), false, 1000, true);
    QCOMPARE(list.Entries().size(), 1);
    // Saving over the node is refused, and the checks below show it is still the same kind of
    // node, with no backup and no notice.
    QVERIFY(!playliststore::Save(file, list.Entries()));
    const QFileInfo info(file);
    QCOMPARE(info.isSymLink(), node == "link to a device");
    // For the link row the target is a device, so isFile is false here for every row.
    QVERIFY(!info.isFile());
    QVERIFY(!QFileInfo::exists(file + ".bak"));
    QVERIFY(!list.SavePlayListFile());
    QVERIFY(notices_.isEmpty());
}

void PlayListTest::unwritableFileNotice() {
    // A folder that is a regular file cannot hold the list, whoever runs the test.
    writeFile(dir_->filePath("blocker"), "x");
    Play_List list;
    // The path runs through a regular file, so opening the list file fails on any account.
    list.SetFilePath(dir_->filePath("blocker/HalvionPlayer.plist"));
    // With saving on change off, AddFile does not try to write, so the explicit save below raises
    // the only notice.
    list.SetSaveOnChange(false);
    list.AddFile("/a/b.mp4", false, 0, false);
    QVERIFY(!list.SavePlayListFile());
    QCOMPARE(notices_,
             QStringList{"Failed to open play list file. Please check that you have the required access rights."});
}

// Duration is in milliseconds; extip is the entry's stored tip text and shown is the text of table
// column 3.
void PlayListTest::entryTexts_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<qlonglong>("duration");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extip");
    QTest::addColumn<QString>("shown");
    // 3723000 ms is 3723 s, that is 1 h 2 min 3 s, shown as "01:02:03".
    QTest::newRow("video") << "/a/clip.mp4" << false << 3723000LL << "clip" << "01:02:03" << "01:02:03";
    QTest::newRow("unknown duration") << "/a/clip.mov" << false << 0LL << "clip" << "00:00:00" << "00:00:00";
    // 90000000 ms is 90000 s, 25 hours; hours do not wrap at 24.
    QTest::newRow("over a day") << "/a/long.mp4" << false << 90000000LL << "long" << "25:00:00" << "25:00:00";
    // The stored tip keeps the suffix's case, while the column shows it in lower case.
    QTest::newRow("picture JPG") << "/a/photo.JPG" << true << 0LL << "photo" << "JPG" << "jpg";
    // The dot sits in the folder name, not in the last path component, so the picture has no
    // suffix and an empty tip.
    QTest::newRow("dotted folder") << "/a.b/photo" << true << 0LL << "photo" << "" << "";
    // Only the last suffix is cut from the name: "x.tar" remains.
    QTest::newRow("two dots") << "/a/x.tar.jpeg" << true << 0LL << "x.tar" << "jpeg" << "jpeg";
    // A stream's duration is -1; its tip is the scheme in upper case and the column shows it in
    // lower case.
    QTest::newRow("stream") << "rtmp://h/live/cam1" << false << -1LL << "cam1" << "RTMP" << "rtmp";
    QTest::newRow("backslash is a character") << "/a/b\\c.mp4" << false << 1000LL << "b\\c" << "00:00:01" << "00:00:01";
}

void PlayListTest::entryTexts() {
    QFETCH(QString, path);
    QFETCH(bool, picture);
    QFETCH(qlonglong, duration);
    QFETCH(QString, name);
    QFETCH(QString, extip);
    QFETCH(QString, shown);
    Play_List list;
    list.AddFile(path, picture, duration, false);
    QCOMPARE(list.Count(), 1);
    QCOMPARE(list.ItemAt(0)->FileName(), name);
    QCOMPARE(list.ItemAt(0)->ExTip(), extip);
    QCOMPARE(list.ItemAt(0)->FilePath(), path);
    // Type is 1 for a picture and 0 for a video.
    QCOMPARE(int(list.ItemAt(0)->Type()), picture ? 1 : 0);
    QCOMPARE(list.table()->item(0, 3)->text(), shown);
    // Adding without the current flag leaves no current row.
    QCOMPARE(list.CurrentRow(), -1);
    // Shown in the 300-pixel panel, every cell's text is whole (durations were cut to "00:00").
    list.resize(300, 400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // CutTexts lists every cell text that does not fit, so an empty list means all are shown
    // whole.
    const QStringList cut = windowreport::CutTexts(&list);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(" | ")));
}

void PlayListTest::addKeepsOneEntryPerPath() {
    Play_List list;
    list.AddFile("/a/one.mp4", false, 1000, true);
    list.AddFile("/a/two.mp4", false, 1000, false);
    // Adding the second path without the current flag keeps row 0 current.
    QCOMPARE(list.CurrentRow(), 0);
    list.AddFile("/a/two.mp4", false, 1000, true);
    QCOMPARE(list.Count(), 2);
    // Adding an existing path with the current flag makes its row current without adding a second
    // row.
    QCOMPARE(list.CurrentRow(), 1);
    // The current row's column 2 is drawn in this colour and the other rows in white.
    QCOMPARE(list.table()->item(1, 2)->foreground().color(), QColor(255, 232, 7));
    QCOMPARE(list.table()->item(0, 2)->foreground().color(), QColor(255, 255, 255));
    list.AddFile("/a/one.mp4", false, 1000, false);  // no duplicate, current unchanged
    QCOMPARE(list.Count(), 2);
    QCOMPARE(list.CurrentRow(), 1);
}

void PlayListTest::savedAfterEveryChange() {
    const QString file = dir_->filePath("HalvionPlayer.plist");
    {
        Play_List list;
        list.SetFilePath(file);
        list.LoadPlayListFile();
        list.AddFile(QString::fromUtf8("/a/全景.mp4"), false, 5000, true);
        list.AddFile("/a/b.jpg", true, 0, false);
        // No save at close: the list must already be on disk.
    }
    Play_List again;
    again.SetFilePath(file);
    QVERIFY(again.LoadPlayListFile());
    QCOMPARE(again.Count(), 2);
    QCOMPARE(again.ItemAt(0)->FilePath(), QString::fromUtf8("/a/全景.mp4"));
    QCOMPARE(again.ItemAt(1)->ExTip(), QString("jpg"));
}

void PlayListTest::deleteSeveralRows() {
    const QString file = dir_->filePath("HalvionPlayer.plist");
    Play_List list;
    list.SetFilePath(file);
    // Six entries "0" to "5"; only the last add sets the current flag, so row 5 is current.
    for (int i = 0; i < 6; ++i) list.AddFile(QString("/m/%1.mp4").arg(i), false, 0, i == 5);
    QSignalSpy stop(&list, &Play_List::StopPlay);
    QSignalSpy empty(&list, &Play_List::itemEmpty);
    // Rows 1, 2 and 4 selected in a scattered order.
    for (int row : {4, 1, 2})
        list.table()->selectionModel()->select(list.table()->model()->index(row, 2),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list.DeleteItem();
    QStringList left;
    for (int row = 0; row < list.Count(); ++row) left << list.ItemAt(row)->FileName();
    QCOMPARE(left, (QStringList{"0", "3", "5"}));
    // The playing entry is still the playing one, now at row 2.
    QCOMPARE(list.CurrentRow(), 2);
    QCOMPARE(list.table()->item(2, 2)->foreground().color(), QColor(255, 232, 7));
    // The current entry survived, so playback is not stopped and the list is not reported empty.
    QCOMPARE(stop.count(), 0);
    QCOMPARE(empty.count(), 0);
    QVector<PlayListEntry> saved;
    QCOMPARE(playliststore::Load(file, &saved), playliststore::LOAD_OK);
    QCOMPARE(saved.size(), 3);
    // The deletion is saved at once: the file holds "0", "3", "5".
    QCOMPARE(saved[1].name, QString("3"));
}

void PlayListTest::deleteCurrentAndLast() {
    Play_List list;
    list.AddFile("/m/a.mp4", false, 0, false);
    list.AddFile("/m/b.mp4", false, 0, true);
    QSignalSpy stop(&list, &Play_List::StopPlay);
    QSignalSpy empty(&list, &Play_List::itemEmpty);
    list.table()->selectRow(1);
    list.DeleteItem();
    // Deleting the current row emits StopPlay once and leaves no current row.
    QCOMPARE(stop.count(), 1);
    QCOMPARE(list.CurrentRow(), -1);
    QCOMPARE(empty.count(), 0);
    // The last one by the Delete key on the list.
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // No window manager activates it under a bare X server.
    QApplication::setActiveWindow(&list);
    list.table()->setFocus();
    list.table()->selectRow(0);
    QTest::keyClick(list.table(), Qt::Key_Delete);
    // The remaining entry was not current, so StopPlay is not emitted again, while emptying the
    // list emits itemEmpty once.
    QCOMPARE(stop.count(), 1);
    QCOMPARE(empty.count(), 1);
    QVERIFY(list.IsEmpty());
}

void PlayListTest::doubleClick() {
    const QString existing = dir_->filePath("here.mp4");
    writeFile(existing, "x");
    Play_List list;
    int gateTaken = 0, gateGiven = 0;
    // The first function takes the gate and, as written here, always succeeds while counting; the
    // second gives it back.
    list.SetReadyGate([&]() { return ++gateTaken > 0; }, [&]() { ++gateGiven; });
    list.AddFile(existing, false, 0, false);
    list.AddFile(dir_->filePath("gone.mp4"), false, 0, false);
    list.AddFile("rtmp://h/live/s", false, -1, false);
    // Model 7 is remembered for this path and travels with StartPlay.
    list.UpdateModelType(existing, 7);
    QSignalSpy start(&list, &Play_List::StartPlay);

    list.OnRowDoubleClicked(list.table()->item(0, 2));
    QCOMPARE(start.count(), 1);
    QCOMPARE(start.at(0).at(0).toString(), existing);
    QCOMPARE(start.at(0).at(1).toInt(), 7);
    QCOMPARE(list.CurrentRow(), 0);

    // A double-click on any column of the row acts on its entry.
    list.OnRowDoubleClicked(list.table()->item(1, 3));
    QCOMPARE(start.count(), 1);
    QCOMPARE(notices_, QStringList{"This file does not exist any more, it will be removed from the play list."});
    // The entry whose file is gone is removed, so the list drops from 3 to 2 rows and the stream
    // moves to row 1.
    QCOMPARE(list.Count(), 2);
    // No playback started, so the gate taken for this click is given back.
    QCOMPARE(gateGiven, 1);

    // A stream is played without looking for a file.
    list.OnRowDoubleClicked(list.table()->item(1, 2));
    QCOMPARE(start.count(), 2);
    QCOMPARE(start.at(1).at(0).toString(), QString("rtmp://h/live/s"));
    QVERIFY(list.IsCurrentRTMP());
    // One gate is taken per double-click: three clicks give 3.
    QCOMPARE(gateTaken, 3);
}

void PlayListTest::dropAddsFiles() {
    Play_List list;
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QSignalSpy add(&list, &Play_List::AddFiles);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/a/x.mp4"), QUrl("http://host/remote.mp4"),
                  QUrl::fromLocalFile(QString::fromUtf8("/a/全景 1.jpg"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&list, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&list, &drop);
    QCOMPARE(add.count(), 1);
    // Only local file URLs are passed on, as decoded paths; the remote URL is dropped.
    QCOMPARE(add.at(0).at(0).toStringList(), (QStringList{"/a/x.mp4", QString::fromUtf8("/a/全景 1.jpg")}));
    QCOMPARE(list.Count(), 0);  // the window adds them (without playing)

    QMimeData remoteOnly;
    remoteOnly.setUrls({QUrl("http://host/remote.mp4")});
    QDropEvent drop2(QPointF(10, 10), Qt::CopyAction, &remoteOnly, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&list, &drop2);
    // A drop with no local file emits nothing.
    QCOMPARE(add.count(), 1);

    QMimeData text;
    text.setText("just text");
    QDragEnterEvent enterText(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Events are constructed accepted, so the flag is cleared first; otherwise the check below
    // could not tell whether the panel accepted it.
    enterText.ignore();
    QApplication::sendEvent(&list, &enterText);
    QVERIFY(!enterText.isAccepted());
}

void PlayListTest::modelMemory() {
    Play_List list;
    // A model given before the path is in the list is remembered and applied when the path is
    // added.
    list.UpdateModelType("/a/later.mp4", 3);
    list.AddFile("/a/later.mp4", false, 0, false);
    QCOMPARE(list.ItemAt(0)->ModelType(), 3);
    list.AddFile("/a/other.mp4", false, 0, false);
    // A path with no remembered model gets -1.
    QCOMPARE(list.ItemAt(1)->ModelType(), -1);
}

void PlayListTest::addFilesQuietly() {
    const QString movie = dir_->filePath("clip.mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x32:rate=10", "-t", "3.5",
                            "-c:v", "mpeg4", movie});
    QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    Play_List list;
    list.AddFile("/m/playing.mp4", false, 0, true);
    // The callback decides which paths are added and sets the picture flag; the ".txt" path is
    // rejected, and the missing photo is still added because only the callback decides.
    list.AddFilesQuietly({movie, "/m/photo.jpg", "/m/notes.txt"}, [](const QString& path, bool& isPicture) {
        isPicture = path.endsWith(".jpg");
        return !path.endsWith(".txt");
    });
    QCOMPARE(list.Count(), 3);
    QCOMPARE(list.CurrentRow(), 0);  // nothing added becomes current
    // The 3.5-second clip is shown as "00:00:03": the duration is cut down to whole seconds, not
    // rounded.
    QCOMPARE(list.ItemAt(1)->ExTip(), QString("00:00:03"));
    QCOMPARE(list.ItemAt(2)->ExTip(), QString("jpg"));
}

// Each entry keeps its medium's layout text; a damaged one is read again from the medium, or
// dropped when the medium is gone.
void PlayListTest::layoutKeptOrReadAgain() {
    const QString photo = dir_->filePath("sphere.jpg"), file = dir_->filePath("HalvionPlayer.plist");
    QCOMPARE(QProcess::execute("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                          "testsrc=size=128x64", "-frames:v", "1", photo}),
             0);
    // Needs exiftool on the path; it writes the XMP tags the layout text is read from.
    QCOMPARE(QProcess::execute("exiftool", {"-q", "-q", "-overwrite_original", "-XMP-GPano:ProjectionType=equirectangular",
                                            "-XMP-GSpherical:StereoMode=left-right", photo}),
             0);
    const QString expected = "projection=0;stereo=2;origin=GPano and GSpherical";
    {
        Play_List list;
        list.SetFilePath(file);
        list.AddFile(photo, true, 0, false);
        list.AddFile("/gone/clip.mp4", false, 1000, false);
        QCOMPARE(list.ItemAt(0)->Layout(), expected);
        // A medium that is not there yields an empty layout.
        QCOMPARE(list.ItemAt(1)->Layout(), QString());
        QVERIFY(list.SavePlayListFile());
    }
    // The layout is stored as plain text inside a layout element.
    QVERIFY(readFile(file).contains("<layout>" + expected + "</layout>"));
    QVector<PlayListEntry> loaded;
    QCOMPARE(playliststore::Load(file, &loaded), playliststore::LOAD_OK);
    QCOMPARE(loaded.size(), 2);
    QCOMPARE(loaded[0].layout, expected);

    // Damaged: an unknown projection for the photo, absurd bounds for a movie that is gone.
    loaded[0].layout = "projection=7;stereo=0";
    // Left and right are 0.7 each, 1.4 together.
    loaded[1].layout = "projection=0;stereo=0;left=0.7;right=0.7";
    QVERIFY(playliststore::Save(file, loaded));
    QCOMPARE(playliststore::Load(file, &loaded), playliststore::LOAD_OK);
    // Load itself reads the photo's layout again in place of the damaged text and empties the gone
    // movie's layout.
    QCOMPARE(loaded[0].layout, expected);
    QCOMPARE(loaded[1].layout, QString());
    Play_List list;
    list.SetFilePath(file);
    QVERIFY(list.LoadPlayListFile());
    QCOMPARE(list.ItemAt(0)->Layout(), expected);
}

QTEST_MAIN(PlayListTest)
#include "playlist_test.moc"
