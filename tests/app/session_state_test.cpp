// The session file: a round trip, files that cannot be read (set aside, defaults, never lost),
// the recent list and where movies resume.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include "session_state.h"

class SessionStateTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrip();
    void unreadable_data();
    void unreadable();
    void outOfRangeValuesAreDropped();
    void recent();
    void resume_data();
    void resume();
};

void SessionStateTest::roundTrip() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Session.json");
    SessionData in;
    in.windowRect = QRect(-20, 35, 1300, 700);
    in.maximized = true;
    in.volume = 35;
    in.muted = true;
    in.viewModes.insert("movie", 7);
    in.viewModes.insert("stream", 5);
    sessionstore::SetResume(&in, "/m/long.mp4", 192000, 600000);
    sessionstore::AddRecent(&in, "/m/long.mp4");
    sessionstore::AddRecent(&in, "rtmp://user:secret@host/live");
    QVERIFY(sessionstore::Save(path, in));
    // Stream addresses may carry passwords: the file is the user's alone.
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);

    SessionData out;
    QCOMPARE(sessionstore::Load(path, &out), sessionstore::LoadResult::Loaded);
    QCOMPARE(out.windowRect, in.windowRect);
    QCOMPARE(out.maximized, true);
    QCOMPARE(out.fullScreen, false);
    QCOMPARE(out.volume, 35);
    QCOMPARE(out.muted, true);
    QCOMPARE(out.viewModes, in.viewModes);
    QCOMPARE(out.recent, QStringList({"rtmp://user:secret@host/live", "/m/long.mp4"}));
    QCOMPARE(sessionstore::ResumeAt(out, "/m/long.mp4", 600000), qint64(192000));

    SessionData none;
    QCOMPARE(sessionstore::Load(dir.filePath("absent.json"), &none), sessionstore::LoadResult::Missing);
    QCOMPARE(none.volume, -1);
    QVERIFY(none.windowRect.isNull());
}

void SessionStateTest::unreadable_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("cut short") << QByteArray("{\"volume\": 40, \"recent\": [\"/a.mp4\"");
    QTest::newRow("not an object") << QByteArray("[1, 2, 3]");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
}

void SessionStateTest::unreadable() {
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("Session.json");
    for (int run = 0; run < 2; ++run) {
        // Twice within the same second: the second damaged file must not replace the first.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        SessionData data;
        data.volume = 77;
        QString aside;
        QCOMPARE(sessionstore::Load(path, &data, &aside), sessionstore::LoadResult::SetAside);
        QCOMPARE(data.volume, -1);
        QVERIFY(!QFile::exists(path));
        QFile kept(aside);
        QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(aside));
        QCOMPARE(kept.readAll(), content);
    }
    QCOMPARE(QDir(dir.path()).entryList({"Session.json.damaged-*"}, QDir::Files).size(), 2);
}

void SessionStateTest::outOfRangeValuesAreDropped() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Session.json");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"window": {"x": 5, "y": 5, "width": -3, "height": 200}, "volume": 250,
               "viewModes": {"movie": 4, "picture": "seven", "stream": 8},
               "resume": [{"path": "/a.mp4", "position": -5}, {"position": 9000}, 17],
               "recent": ["", 3, "/b.mp4", "/b.mp4"]})");
    f.close();
    SessionData data;
    QCOMPARE(sessionstore::Load(path, &data), sessionstore::LoadResult::Loaded);
    QVERIFY(data.windowRect.isNull());
    QCOMPARE(data.volume, -1);
    QCOMPARE(data.viewModes.size(), 1);
    QCOMPARE(data.viewModes.value("stream"), 8);
    QVERIFY(data.resume.isEmpty());
    QCOMPARE(data.recent, QStringList({"/b.mp4"}));
}

void SessionStateTest::recent() {
    SessionData data;
    for (int i = 0; i < 12; ++i) sessionstore::AddRecent(&data, QString("/m/%1.mp4").arg(i));
    QCOMPARE(data.recent.size(), sessionstore::kRecentMax);
    QCOMPARE(data.recent.first(), QString("/m/11.mp4"));
    QCOMPARE(data.recent.last(), QString("/m/2.mp4"));
    // Reopening moves an entry to the top instead of adding it twice.
    sessionstore::AddRecent(&data, "/m/5.mp4");
    QCOMPARE(data.recent.size(), sessionstore::kRecentMax);
    QCOMPARE(data.recent.first(), QString("/m/5.mp4"));
    QCOMPARE(data.recent.count("/m/5.mp4"), 1);
    sessionstore::AddRecent(&data, QString());
    QCOMPARE(data.recent.first(), QString("/m/5.mp4"));
}

void SessionStateTest::resume_data() {
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("resumeAt");
    QTest::newRow("middle of a long movie") << qint64(192000) << qint64(600000) << qint64(192000);
    QTest::newRow("a short clip starts over") << qint64(60000) << qint64(150000) << qint64(0);
    QTest::newRow("the first seconds") << qint64(4000) << qint64(600000) << qint64(0);
    QTest::newRow("the last seconds") << qint64(595000) << qint64(600000) << qint64(0);
    QTest::newRow("just long enough") << qint64(100000) << qint64(180000) << qint64(100000);
}

void SessionStateTest::resume() {
    QFETCH(qint64, position);
    QFETCH(qint64, duration);
    QFETCH(qint64, resumeAt);
    SessionData data;
    sessionstore::SetResume(&data, "/m/earlier.mp4", 50000, 600000);
    sessionstore::SetResume(&data, "/m/x.mp4", 300000, 600000);
    sessionstore::SetResume(&data, "/m/x.mp4", position, duration);
    QCOMPARE(sessionstore::ResumeAt(data, "/m/x.mp4", duration), resumeAt);
    // An entry that is no longer worth a resume is forgotten, not left at its old value.
    QCOMPARE(data.resume.contains("/m/x.mp4"), resumeAt > 0);
    QCOMPARE(sessionstore::ResumeAt(data, "/m/earlier.mp4", 600000), qint64(50000));
}

QTEST_MAIN(SessionStateTest)
#include "session_state_test.moc"
