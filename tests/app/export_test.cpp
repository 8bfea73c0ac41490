// Export: the argument rules (modes, names, resolutions, checks, bit-rate unit), the dialog's
// fields, and the flow around a job (here a fake that writes a prepared file): the finished file
// is marked (read back by ffprobe and exiftool), replaces the output in one step, and a cancel or
// failure leaves nothing behind.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "export_args.h"
#include "export_button_animation.h"
#include "export_dialog.h"
#include "export_flow.h"
#include "export_job.h"
#include "export_stitch_runner.h"
#include "picture_tags.h"
#include "shell_notice.h"

namespace {

// A job that copies a prepared file to its output, or fails, or runs until stopped.
class FakeRunner : public ExportJobRunner {
public:
    // Copy emits progress 40 and 100 around the copy and then finished, all on a later event-loop
    // turn. CopyAtOnce copies and emits finished before start() returns, and Fail later emits
    // failed with a message. Hang writes partial content and never ends by itself. WriteNothing
    // later emits finished with no output, and RefuseStart makes start() return false.
    enum Behaviour { Copy, CopyAtOnce, Fail, Hang, WriteNothing, RefuseStart };
    // These statics are shared by every instance, because the flow builds its runners through a
    // factory. The test sets them beforehand and reads them afterwards, and init() resets them.
    static Behaviour behaviour;
    static QString fixture;
    static ExportJobSpec lastSpec;
    static int stops;
    // Incremented by the constructor and decremented by the destructor. cleanup() requires it to
    // be 0, so each runner a flow creates must be destroyed by the end of its test.
    static int alive;
    // Called on the event-loop turn after a Hang start, while the flow is still waiting for the
    // job; tests use it to act on the running export.
    static std::function<void()> whileRunning;

    explicit FakeRunner(QObject* parent) : ExportJobRunner(parent) { ++alive; }
    ~FakeRunner() override { --alive; }

    bool start(const ExportJobSpec& spec) override {
        // The spec is kept so tests can check what the flow asked for, including the output path
        // the job was told to write.
        lastSpec = spec;
        switch (behaviour) {
        case RefuseStart:
            return false;
        case CopyAtOnce:
            copy();
            emit finished();
            return true;
        case Copy:
            // Passing this as the context drops the queued call if the runner is destroyed before
            // the event loop reaches it.
            QTimer::singleShot(0, this, [this]() {
                emit progress(40);
                copy();
                emit progress(100);
                emit finished();
            });
            return true;
        case Fail:
            QTimer::singleShot(0, this, [this]() { emit failed("open file fail"); });
            return true;
        case WriteNothing:
            QTimer::singleShot(0, this, [this]() { emit finished(); });
            return true;
        case Hang:
            writePartial();
            if (whileRunning) QTimer::singleShot(0, this, [] { whileRunning(); });
            return true;
        }
        return false;
    }
    // Emits nothing; tests read stops to see that the flow asked the job to stop.
    void stop() override { ++stops; }

private:
    static void copy() {
        // QFile::copy does not overwrite an existing file, so any earlier output is removed first.
        QFile::remove(lastSpec.output);
        // QVERIFY in a void helper records the failure and returns from this helper only, not from
        // the test slot that called it.
        QVERIFY(QFile::copy(fixture, lastSpec.output));
    }
    // Leaves a non-empty output behind so the cancel and abort tests can check that the flow
    // removes it.
    static void writePartial() {
        QFile f(lastSpec.output);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("partial");
    }
};
FakeRunner::Behaviour FakeRunner::behaviour = FakeRunner::Copy;
QString FakeRunner::fixture;
ExportJobSpec FakeRunner::lastSpec;
int FakeRunner::stops = 0;
int FakeRunner::alive = 0;
std::function<void()> FakeRunner::whileRunning;

// Runs an external tool with its arguments passed directly, waits up to 60 seconds, and returns
// stdout followed by stderr. A process that does not finish in time, or does not start at all,
// yields the marker <timeout>.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000)) return "<timeout>";
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

}  // namespace

// Qt Test runs the private slots in declaration order. It calls init() before and cleanup() after
// each slot, and calls each foo_data() to supply the rows for foo().
class ExportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void modes_data();
    void modes();
    void arguments_data();
    void arguments();
    void outputNames_data();
    void outputNames();
    void resolutionPreselection_data();
    void resolutionPreselection();
    void widthLimits_data();
    void widthLimits();
    void bitrateLimits_data();
    void bitrateLimits();
    void bitrateUnit_data();
    void bitrateUnit();
    void dialogFields();
    void dialogChecks();
    void movieExport();
    void pictureExportHostileName();
    void pictureWithoutExiftool();
    void failedJobKeepsOldOutput();
    void cancelLeavesNothing();
    void hideAndShowAgain();
    void abortWhenWindowCloses();
    void flowDestroyedWhileRunning();
    void jobWritesNothing();
    void buttonAnimation();
    void stitchJob();
    void stitchJobKeepsTheLayout();
    void notExportable_data();
    void notExportable();

private:
    // Copies a fixture into the per-test folder under the given name and makes it the file that
    // FakeRunner copies to the output; the result of this copy is not checked.
    QString source(const QString& name, const QString& fixture);
    // Lists the files, hidden ones included, whose names contain ".exporting-". An empty list is
    // how tests assert that no working file is left beside the output.
    QStringList leftovers() const;
    // A dialog runner that sets the path field (unless empty) and presses OK.
    ExportFlow::DialogRunner pressOk(const QString& path = QString());

    // Holds the generated clip and picture for the whole run. dir_ is created in init() and
    // deleted in cleanup(), so each test starts with an empty folder.
    QTemporaryDir fixtures_;
    QTemporaryDir* dir_ = nullptr;
    // Collects every notice text. answer_ is what the handler returns to a question, where true
    // means the user agrees.
    QStringList notices_;
    bool answer_ = true;
    QString movie_, picture_;
};

// Generates the fixtures with ffmpeg's lavfi test source: a one-second 256 x 128 H.264 clip at 10
// frames per second, and a single-frame 256 x 128 still. ffmpeg's output is shown if either file
// comes out empty.
void ExportTest::initTestCase() {
    QVERIFY(fixtures_.isValid());
    movie_ = fixtures_.filePath("clip.mp4");
    picture_ = fixtures_.filePath("pano.jpg");
    QString out = run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=256x128:rate=10", "-t", "1",
                                 "-c:v", "libx264", "-pix_fmt", "yuv420p", movie_});
    QVERIFY2(QFileInfo(movie_).size() > 0, qPrintable(out));
    out = run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=256x128", "-frames:v", "1", picture_});
    QVERIFY2(QFileInfo(picture_).size() > 0, qPrintable(out));
}

// Resets the FakeRunner statics so a behaviour, hook or spec from the previous test cannot carry
// over. It then installs a notice handler that records each text and answers with answer_.
void ExportTest::init() {
    dir_ = new QTemporaryDir;
    QVERIFY(dir_->isValid());
    notices_.clear();
    answer_ = true;
    FakeRunner::behaviour = FakeRunner::Copy;
    FakeRunner::stops = 0;
    FakeRunner::whileRunning = nullptr;
    FakeRunner::lastSpec = ExportJobSpec();
    shellnotice::SetHandler([this](const QString& text, shellnotice::Buttons) {
        notices_ << text;
        return answer_;
    });
}

// Removes the notice handler, checks that no FakeRunner outlived the test, and then deletes the
// per-test folder.
void ExportTest::cleanup() {
    shellnotice::SetHandler({});
    QCOMPARE(FakeRunner::alive, 0);
    delete dir_;
}

QString ExportTest::source(const QString& name, const QString& fixture) {
    const QString path = dir_->filePath(name);
    QFile::copy(fixture, path);
    FakeRunner::fixture = fixture;
    return path;
}

QStringList ExportTest::leftovers() const {
    return QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).filter(".exporting-");
}

// The path is captured by value. The returned bool tells the flow whether the dialog was accepted.
ExportFlow::DialogRunner ExportTest::pressOk(const QString& path) {
    return [path](ExportDialog* d) {
        if (!path.isEmpty()) d->pathField()->setText(path);
        d->OnStartBtnClicked();
        return d->result() == QDialog::Accepted;
    };
}

// Model 0 gives the flat modes, 11 the single-lens modes and 2002 the twin modes, with each
// picture mode 3 above its movie mode. The unknown model 4001 falls back to mode 0. Only the
// single-lens modes 1 and 4 are not exportable.
void ExportTest::modes_data() {
    QTest::addColumn<bool>("picture");
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("exportable");
    QTest::newRow("movie flat") << false << 0 << 0 << true;
    QTest::newRow("movie single") << false << 11 << 1 << false;
    QTest::newRow("movie twin") << false << 2002 << 2 << true;
    QTest::newRow("picture flat") << true << 0 << 3 << true;
    QTest::newRow("picture single") << true << 11 << 4 << false;
    QTest::newRow("picture twin") << true << 2002 << 5 << true;
    QTest::newRow("unknown model") << false << 4001 << 0 << true;
}

void ExportTest::modes() {
    QFETCH(bool, picture);
    QFETCH(int, model);
    QFETCH(int, mode);
    QFETCH(bool, exportable);
    QCOMPARE(int(exportargs::ModeFor(picture, model)), mode);
    QCOMPARE(exportargs::IsExportable(mode), exportable);
}

// Expected layout: kind, source, output, width and height twice, calibration, a lens code (2 for
// flat, 1 for single and 0 for twin in these rows), and bit rate 20. Height is half the width, so
// 3000 gives 1500. The flat picture mode 3 drops its calibration, and modes 2, 4 and 5 without
// calibration fail and leave an empty list.
void ExportTest::arguments_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("calibration");
    QTest::addColumn<QStringList>("expected");
    const QString cal = "2_1000_1000_960_0_0_0_3000_1000_960_0_0_0";
    const QString src = "/a/clip.mp4", out = "/a/clip_360.mp4";
    const QString psrc = "/a/clip.mp4";
    QTest::newRow("0") << 0 << "" << QStringList{"video", src, out, "3000", "1500", "3000", "1500", "", "2", "20"};
    QTest::newRow("1") << 1 << cal << QStringList{"video", src, out, "3000", "1500", "3000", "1500", cal, "1", "20"};
    QTest::newRow("2") << 2 << cal << QStringList{"video", src, out, "3000", "1500", "3000", "1500", cal, "0", "20"};
    QTest::newRow("3") << 3 << "ignored" << QStringList{"image", psrc, out, "3000", "1500", "3000", "1500", "", "2", "20"};
    QTest::newRow("4") << 4 << cal << QStringList{"image", psrc, out, "3000", "1500", "3000", "1500", cal, "1", "20"};
    QTest::newRow("5") << 5 << cal << QStringList{"image", psrc, out, "3000", "1500", "3000", "1500", cal, "0", "20"};
    QTest::newRow("2 without calibration") << 2 << "" << QStringList{};
    QTest::newRow("5 without calibration") << 5 << "" << QStringList{};
    QTest::newRow("4 without calibration") << 4 << "" << QStringList{};
}

void ExportTest::arguments() {
    QFETCH(int, mode);
    QFETCH(QString, calibration);
    QFETCH(QStringList, expected);
    // args starts non-empty so the test also checks that Build replaces the list, and empties it
    // on failure, rather than appending to it.
    QStringList args{"stale"};
    QCOMPARE(exportargs::Build(mode, "/a/clip.mp4", 3000, calibration, &args), !expected.isEmpty());
    QCOMPARE(args, expected);
    // An empty source fails even in flat mode 0.
    QVERIFY(!exportargs::Build(0, "", 3000, "", &args));
}

// _360 goes before the file name's last suffix. A name without a suffix keeps the source path
// unchanged, and a dot in a folder name is not taken as a suffix.
void ExportTest::outputNames_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("output");
    QTest::newRow("plain") << "/a/clip.mp4" << "/a/clip_360.mp4";
    QTest::newRow("two dots") << "/a/clip.v2.MP4" << "/a/clip.v2_360.MP4";
    QTest::newRow("no dot") << "/a/clip" << "/a/clip";
    QTest::newRow("dotted folder") << "/a.b/clip" << "/a.b/clip";
    QTest::newRow("backslash in name") << "/a/b\\c.jpg" << "/a/b\\c_360.jpg";
    QTest::newRow("non-ascii") << QString::fromUtf8("/媒体/全景.jpg") << QString::fromUtf8("/媒体/全景_360.jpg");
}

void ExportTest::outputNames() {
    QFETCH(QString, source);
    QFETCH(QString, output);
    QCOMPARE(exportargs::OutputPathFor(source), output);
    // OutputPathIn joins a folder with the output's file name, whether or not the folder has a
    // trailing slash.
    QCOMPARE(exportargs::OutputPathIn("/out/", source), "/out/" + QFileInfo(output).fileName());
    QCOMPARE(exportargs::OutputPathIn("/out", source), "/out/" + QFileInfo(output).fileName());
}

// In these rows the largest listed width not above the source's is chosen, and 1440 * 720 is used
// for anything narrower: 3000 gives 2880, 3839 gives 3040, and both 1000 and 0 give 1440.
void ExportTest::resolutionPreselection_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("item");
    QTest::newRow("5760") << 5760 << "3840 * 1920";
    QTest::newRow("3840") << 3840 << "3840 * 1920";
    QTest::newRow("3839") << 3839 << "3040 * 1520";
    QTest::newRow("3000") << 3000 << "2880 * 1440";
    QTest::newRow("1920") << 1920 << "1920 * 960";
    QTest::newRow("1000") << 1000 << "1440 * 720";
    QTest::newRow("0") << 0 << "1440 * 720";
}

void ExportTest::resolutionPreselection() {
    QFETCH(int, width);
    QFETCH(QString, item);
    // The preselected index is looked up in Resolutions(). The same item must then be current in
    // the dialog and come back as FinalArgs()[5] and [6].
    QCOMPARE(exportargs::Resolutions().value(exportargs::PreselectResolution(width)), item);
    QStringList args;
    QVERIFY(exportargs::Build(0, "/a/m.mp4", width, "", &args));
    ExportDialog dialog;
    dialog.SetExportMode(0);
    dialog.SetFilePath("/a/m.mp4");
    dialog.setExportArg(args);
    QCOMPARE(dialog.resolutionBox()->currentText(), item);
    const QStringList final = dialog.FinalArgs();
    QCOMPARE(final[5] + " * " + final[6], item);
}

// With a maximum of 3840, the rows accept even widths from 720 to 3840. They reject odd, too
// small, too large, non-numeric, empty and nan text, but accept 1000.5.
void ExportTest::widthLimits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("3840") << "3840" << true;
    QTest::newRow("720") << "720" << true;
    QTest::newRow("721 odd") << "721" << false;
    QTest::newRow("718 small") << "718" << false;
    QTest::newRow("3842 large") << "3842" << false;
    QTest::newRow("fraction of even") << "1000.5" << true;
    QTest::newRow("not a number") << "Default" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("nan") << "nan" << false;
}

void ExportTest::widthLimits() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(exportargs::WidthValid(text, 3840), valid);
}

// The rows accept values from 5 up to 100.9 and reject 4.99, 101 and non-numeric text.
void ExportTest::bitrateLimits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("4") << "4" << false;
    QTest::newRow("4.99") << "4.99" << false;
    QTest::newRow("5") << "5" << true;
    QTest::newRow("100") << "100" << true;
    QTest::newRow("100.9") << "100.9" << true;
    QTest::newRow("101") << "101" << false;
    QTest::newRow("text") << "fast" << false;
}

void ExportTest::bitrateLimits() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(exportargs::BitrateValid(text), valid);
}

// The text is multiplied by 1024: 20 gives 20480, 7.5 gives 7680, and 12.34 gives 12636.16, which
// comes back as 12636. Text that is not a number gives 0.
void ExportTest::bitrateUnit_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kbps");
    QTest::newRow("20") << "20" << 20480;
    QTest::newRow("5") << "5" << 5120;
    QTest::newRow("7.5") << "7.5" << 7680;
    QTest::newRow("12.34") << "12.34" << 12636;
    QTest::newRow("text") << "x" << 0;
}

void ExportTest::bitrateUnit() {
    QFETCH(QString, text);
    QFETCH(int, kbps);
    QCOMPARE(exportargs::BitrateKbps(text), kbps);
}

// Picture mode 3 shows Default in the width field until the arguments arrive. After that the
// dialog is 520 x 300 and shows only the free width and height fields, with the output name
// derived from the source.
void ExportTest::dialogFields() {
    QStringList args;
    QVERIFY(exportargs::Build(3, "/a/p.jpg", 3840, "", &args));
    ExportDialog dialog;
    dialog.SetExportMode(3);
    dialog.SetFilePath("/a/p.jpg");
    QCOMPARE(dialog.widthField()->text(), QString("Default"));
    dialog.setExportArg(args);
    QCOMPARE(dialog.size(), QSize(520, 300));
    QVERIFY(dialog.resolutionBox()->isHidden());
    QVERIFY(!dialog.widthField()->isHidden());
    QVERIFY(dialog.bitrateField()->isHidden());
    QVERIFY(dialog.formatBox()->isHidden());
    // setExportArg replaces Default with the source width 3840 and its half, 1920.
    QCOMPARE(dialog.widthField()->text(), QString("3840"));
    QCOMPARE(dialog.heightField()->text(), QString("1920"));
    QCOMPARE(dialog.pathField()->text(), QString("/a/p_360.jpg"));

    QTest::keyClicks(dialog.widthField(), "1");  // 38401: too wide
    QCOMPARE(dialog.widthField()->styleSheet(), QString(ExportDialog::kErrorWidthStyle));
    // The height follows the width at half its value, even for the rejected 38401, which gives
    // 19200.5.
    QCOMPARE(dialog.heightField()->text(), QString("19200.5"));
    dialog.widthField()->clear();
    QTest::keyClicks(dialog.widthField(), "3000");
    QCOMPARE(dialog.widthField()->styleSheet(), QString(ExportDialog::kNormalWidthStyle));
    QCOMPARE(dialog.heightField()->text(), QString("1500"));
    dialog.heightField()->clear();
    QTest::keyClicks(dialog.heightField(), "361");
    // Editing the height drives the width at twice its value: 361 gives 722, which is even and
    // within range.
    QCOMPARE(dialog.widthField()->text(), QString("722"));
    QCOMPARE(dialog.widthField()->styleSheet(), QString(ExportDialog::kNormalWidthStyle));
    const QStringList final = dialog.FinalArgs();
    QCOMPARE(final[5], QString("722"));
    QCOMPARE(final[6], QString("361"));

    // A movie: the resolution list, bit rate and format; the size fields are not used.
    QStringList movieArgs;
    QVERIFY(exportargs::Build(0, "/a/m.mp4", 640, "", &movieArgs));
    ExportDialog movie;
    movie.SetExportMode(0);
    movie.SetFilePath("/a/m.mp4");
    movie.setExportArg(movieArgs);
    QVERIFY(!movie.resolutionBox()->isHidden());
    QVERIFY(movie.widthField()->isHidden());
    QVERIFY(movie.bitrateField()->isEnabled());
    QCOMPARE(movie.formatBox()->currentText(), QString("H.264"));
    movie.bitrateField()->setText("101");
    QCOMPARE(movie.bitrateField()->styleSheet(), QString(ExportDialog::kErrorBitrateStyle));
    // A start with a bit rate of 101 is refused, and the dialog stays rejected.
    movie.OnStartBtnClicked();
    QCOMPARE(movie.result(), int(QDialog::Rejected));
    movie.bitrateField()->setText("100");
    // The path is moved into the per-test folder, where the folder exists and no file is present
    // yet.
    movie.pathField()->setText(dir_->filePath("m_360.mp4"));
    QCOMPARE(movie.bitrateField()->styleSheet(), QString(ExportDialog::kNormalBitrateStyle));
    movie.OnStartBtnClicked();  // a 640-wide movie exports at the smallest listed size
    QCOMPARE(movie.result(), int(QDialog::Accepted));
    // FinalArgs()[9] carries the bit rate text as typed, in the same units as the default 20.
    QCOMPARE(movie.FinalArgs()[9], QString("100"));
    QCOMPARE(movie.FinalArgs()[5], QString("1440"));
    QCOMPARE(movie.FinalArgs()[6], QString("720"));
    // Neither the refused start nor the accepted one raised a notice.
    QVERIFY(notices_.isEmpty());
}

void ExportTest::dialogChecks() {
    const QString src = source("p.jpg", picture_);
    QStringList args;
    QVERIFY(exportargs::Build(3, src, 3840, "", &args));
    // Each dialog is reset to Rejected after setup, so its result reflects only the click that
    // follows.
    auto make = [&](ExportDialog& d) {
        d.SetExportMode(3);
        d.SetFilePath(src);
        d.setExportArg(args);
        d.setResult(QDialog::Rejected);
    };
    {   // width 721 blocks the start; 3840 passes
        ExportDialog d;
        make(d);
        d.widthField()->setText("721");
        d.OnStartBtnClicked();
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(d.widthField()->styleSheet(), QString(ExportDialog::kErrorWidthStyle));
        d.widthField()->setText("3840");
        d.OnStartBtnClicked();
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }
    {   // the source itself, also through a link and a relative name
        // The source is refused as output under its own path, through a symbolic link to it, as
        // the bare name p.jpg, and in a ./ form, with one notice each.
        QVERIFY(QFile::link(src, dir_->filePath("link.jpg")));
        for (const QString& out : {src, dir_->filePath("link.jpg"), QString("p.jpg"), dir_->filePath("./p.jpg")}) {
            ExportDialog d;
            make(d);
            d.pathField()->setText(out);
            d.OnStartBtnClicked();
            QCOMPARE(d.result(), int(QDialog::Rejected));
        }
        QCOMPARE(notices_.size(), 4);
        QVERIFY(notices_.first().startsWith("The exported file cannot replace the file being exported."));
    }
    notices_.clear();
    {   // an existing output: replaced only when the user agrees
        // A prepared p_360.jpg means the default output already exists.
        QFile old(dir_->filePath("p_360.jpg"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        ExportDialog d;
        make(d);
        // Declining the replace question keeps the dialog rejected, with that one question as the
        // only notice; agreeing on the next click accepts it.
        answer_ = false;
        d.OnStartBtnClicked();
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(notices_, QStringList{"p_360.jpg already exists. Do you want to replace it?"});
        answer_ = true;
        d.OnStartBtnClicked();
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }
    notices_.clear();
    {   // an empty path aborts; a missing folder and a folder as output are refused
        ExportDialog d;
        make(d);
        // A path made only of spaces counts as empty.
        d.pathField()->setText("  ");
        d.OnStartBtnClicked();
        QCOMPARE(notices_, QStringList{"The save path is empty, exporting aborted!"});
        d.pathField()->setText(dir_->filePath("nowhere/x.jpg"));
        // The result is reset so the missing-folder case is judged on its own.
        d.setResult(QDialog::Rejected);
        d.OnStartBtnClicked();
        QCOMPARE(d.result(), int(QDialog::Rejected));
        d.pathField()->setText(dir_->path());
        d.OnStartBtnClicked();
        QCOMPARE(d.result(), int(QDialog::Rejected));
        // The blank path, the missing folder and the folder used as output each raised one notice.
        QCOMPARE(notices_.size(), 3);
    }
}

void ExportTest::movieExport() {
    const QString src = source("clip.mp4", movie_);
    ExportFlow flow([](QObject* p) { return new FakeRunner(p); }, nullptr);
    flow.SetDialogRunner(pressOk());
    QSignalSpy finished(&flow, &ExportFlow::ExportFinished);
    const QString cal = "2_1000_1000_960_0_0_0_3000_1000_960_0_0_0";
    // Twin model 2002 with a source width of 3000 preselects 2880 * 1440, and the default bit rate
    // of 20 becomes 20480 kbps. Start returns only after the Copy runner's deferred work has run,
    // so it keeps processing events until the job ends.
    QCOMPARE(flow.Start({src, false, 2002, 3000, cal}), ExportFlow::Succeeded);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(notices_, QStringList{"clip.mp4 has been exported successfully! Please check clip_360.mp4"});
    const ExportJobSpec& spec = FakeRunner::lastSpec;
    QCOMPARE(spec.picture, false);
    QCOMPARE(spec.source, src);
    QCOMPARE(QFileInfo(spec.output).path(), dir_->path());
    // The job wrote to another name in the same folder. The final name must carry spherical side
    // data afterwards, which the copied fixture lacks, so the marking comes from the flow.
    QVERIFY(spec.output != dir_->filePath("clip_360.mp4"));
    QCOMPARE(spec.width, 2880);
    QCOMPARE(spec.height, 1440);
    QCOMPARE(spec.calibration, cal);
    QCOMPARE(spec.lens, 0);
    QCOMPARE(spec.bitrateKbps, 20480);

    const QString out = dir_->filePath("clip_360.mp4");
    const QString probe = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "stream_side_data=side_data_type,projection", "-of", "default=nw=1", out});
    QVERIFY2(probe.contains("Spherical Mapping") && probe.contains("equirectangular"), qPrintable(probe));
    QVERIFY(leftovers().isEmpty());
    // The finished output is readable by other users.
    QCOMPARE(QFileInfo(out).permissions() & QFile::ReadOther, QFile::ReadOther);
    QVERIFY(!flow.IsRunning());
    // Once the export ends, the flow holds no dialog.
    QVERIFY(!flow.dialog());
}

void ExportTest::pictureExportHostileName() {
    // The name contains shell-like text; the export must neither execute it nor change it in the
    // output name.
    const QString name = "a -if system('touch PWNED') .jpg";
    const QString src = source(name, picture_);
    ExportFlow flow([](QObject* p) { return new FakeRunner(p); }, nullptr);
    FakeRunner::behaviour = FakeRunner::CopyAtOnce;  // a picture job ends inside start()
    flow.SetDialogRunner([](ExportDialog* d) {
        d->widthField()->setText("2048");
        d->heightField()->setText("1024");
        d->OnStartBtnClicked();
        return d->result() == QDialog::Accepted;
    });
    // Flat picture mode: the width is the dialog's 2048, and no bit rate is passed, shown as 0
    // kbps.
    QCOMPARE(flow.Start({src, true, 0, 3840, ""}), ExportFlow::Succeeded);
    const QString out = dir_->filePath("a -if system('touch PWNED') _360.jpg");
    QVERIFY(QFileInfo::exists(out));
    QCOMPARE(FakeRunner::lastSpec.width, 2048);
    QCOMPARE(FakeRunner::lastSpec.bitrateKbps, 0);
    QCOMPARE(notices_, QStringList{name + " has been exported successfully! Please check " + QFileInfo(out).fileName()});
    // Giving -s three times makes exiftool print bare values, and -- ends its options so the file
    // name cannot be read as one.
    const QString tags = run("exiftool", {"-s", "-s", "-s", "-XMP-GPano:ProjectionType", "-XMP-GPano:UsePanoramaViewer",
                                          "-XMP-GPano:FullPanoWidthPixels", "-Make", "--", out});
    QCOMPARE(tags.split('\n', Qt::SkipEmptyParts), (QStringList{"equirectangular", "True", "2048", "VEXA"}));
    // Only the output has panorama tags; neither fixture carries them.
    QVERIFY(picturetags::HasPanoramaTags(out));
    QVERIFY(!picturetags::HasPanoramaTags(picture_));
    QVERIFY(!picturetags::HasPanoramaTags(movie_));
    // No PWNED file in the working directory or the test folder shows that the name's text was
    // never executed.
    QVERIFY(!QFileInfo::exists("PWNED"));
    QVERIFY(!QFileInfo::exists(dir_->filePath("PWNED")));
    QVERIFY(leftovers().isEmpty());
    // exiftool keeps a copy ending in _original when it edits a file in place, unless told not to;
    // none may be left behind.
    QVERIFY(QDir(dir_->path()).entryList(QStringList{"*_original"}, QDir::Files | QDir::Hidden).isEmpty());
}

void ExportTest::pictureWithoutExiftool() {
    // A job that wrote its own panorama XMP needs no tool; otherwise the user is told.
    const QString tagged = fixtures_.filePath("tagged.jpg");
    // tagged.jpg gets its panorama tags here, while exiftool is still on PATH.
    QVERIFY(QFile::copy(picture_, tagged));
    QCOMPARE(picturetags::Write(tagged, 256, 128), picturetags::TAGS_OK);
    QTemporaryDir emptyBin;
    const QByteArray path = qgetenv("PATH");
    for (const QString& fixture : {picture_, tagged}) {
        notices_.clear();
        const QString src = source(QFileInfo(fixture).fileName(), fixture);
        // PATH points at an empty folder so exiftool cannot be found, and Write confirms this by
        // returning TAGS_NO_TOOL.
        qputenv("PATH", emptyBin.path().toUtf8());
        QVERIFY(picturetags::ExiftoolPath().isEmpty());
        QCOMPARE(picturetags::Write(src, 10, 5), picturetags::TAGS_NO_TOOL);
        ExportFlow flow([](QObject* p) { return new FakeRunner(p); }, nullptr);
        flow.SetDialogRunner(pressOk());
        const ExportFlow::Result result = flow.Start({src, true, 0, 3840, ""});
        // PATH is restored before any QCOMPARE, since a failing compare returns from the slot and
        // would otherwise leave PATH pointing at the empty folder.
        qputenv("PATH", path);
        QCOMPARE(result, ExportFlow::Succeeded);
        QVERIFY(QFileInfo::exists(exportargs::OutputPathFor(src)));
        QCOMPARE(notices_.size(), 1);
        // Only the untagged picture gets the missing-tool warning; the tagged one gets just the
        // success notice.
        QCOMPARE(notices_[0].contains("exiftool was not found"), fixture == picture_);
    }
}

void ExportTest::failedJobKeepsOldOutput() {
    const QString src = source("clip.mp4", movie_);
    QFile old(dir_->filePath("clip_360.mp4"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("older export");
    old.close();
    ExportFlow flow([](QObject* p) { return new FakeRunner(p); }, nullptr);
    flow.SetDialogRunner(pressOk());
    QSignalSpy finished(&flow, &ExportFlow::ExportFinished);
    // A job that fails after starting and one that refuses to start must both leave the earlier
    // clip_360.mp4 unchanged, remove the working file, and emit ExportFinished(false).
    for (FakeRunner::Behaviour b : {FakeRunner::Fail, FakeRunner::RefuseStart}) {
        notices_.clear();
        FakeRunner::behaviour = b;
        QCOMPARE(flow.Start({src, false, 0, 3840, ""}), ExportFlow::Failed);
        // The failed signal's message is appended after a newline; a refused start has no message
        // to add.
        QCOMPARE(notices_.last(), QString(b == FakeRunner::Fail ? "Export failed!\nopen file fail" : "Export failed!"));
        QCOMPARE(finished.last().at(0).toBool(), false);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("older export"));
        old.close();
        QVERIFY(leftovers().isEmpty());
    }
}

void ExportTest::cancelLeavesNothing() {
    const QString src = source("clip.mp4", movie_);
    ExportFlow flow([](QObject* p) { return new FakeRunner(p); }, nullptr);
    // The user went to the settings' Cancel with Tab, then pressed OK with the mouse: that
    // button stays, as "Hide".
    flow.SetDialogRunner([](ExportDialog* d) {
        d->cancelButton()->setFocus(Qt::TabFocusReason);
        d->OnStartBtnClicked();
        return d->result() == QDialog::Accepted;
    });
    // Hang keeps the job running, so the checks in whileRunning see the running state.
    FakeRunner::behaviour = FakeRunner::Hang;
    bool returnCancelled = false;
    FakeRunner::whileRunning = [&flow, &returnCancelled]() {
        QVERIFY(flow.IsRunning());
        QVERIFY(flow.dialog()->isVisible());
        // While the job runs, the start button reads Cancel, the former Cancel button reads Hide,
        // and the dialog shrinks to 520 x 220 with a visible progress bar.
        QCOMPARE(flow.dialog()->startButton()->text(), QString("Cancel"));
        QCOMPARE(flow.dialog()->cancelButton()->text(), QString("Hide"));
        QCOMPARE(flow.dialog()->size(), QSize(520, 220));
        QVERIFY(!flow.dialog()->progressBar()->isHidden());
        // Return, whatever had the focus in the settings, cancels (the button is clicked
        // anyway so that a failure here does not leave the job running).
        QSignalSpy cancel(flow.dialog(), &ExportDialog::CancelRequested);
        QWidget* focus = flow.dialog()->focusWidget();
        QTest::keyClick(focus ? focus : flow.dialog(), Qt::Key_Return);
        // This passes only with exactly one cancel request while the dialog is still shown.
        returnCancelled = cancel.count() == 1 && flow.dialog()->isVisible();
        if (cancel.isEmpty()) QTest::mouseClick(flow.dialog()->startButton(), Qt::LeftButton);
    };
    QSignalSpy finished(&flow, &ExportFlow::ExportFinished);
    // The cancel ends Start with Cancelled, one stop, no notice and one ExportFinished, and
    // neither the output nor the partial working file remains.
    QCOMPARE(flow.Start({src, false, 0, 3840, ""}), ExportFlow::Cancelled);
    QVERIFY2(returnCancelled, "Return on the running export did not mean Cancel");
    QCOMPARE(FakeRunner::stops, 1);
    QVERIFY(notices_.isEmpty());
    QCOMPARE(finished.count(), 1);
    QVERIFY(!QFileInfo::exists(dir_->filePath("clip_360.mp4")));
    QVERIFY(leftovers().isEmpty());
    QVERIFY(!flow.IsRunning());
}

void ExportTest::hideAndShowAgain() {
    const QString src = source("clip.mp4", movie_);
    ExportFlow flow([](QObject* p) { return new FakeRunner(p); }, nullptr);
    flow.SetDialogRunner(pressOk());
    FakeRunner::behaviour = FakeRunner::Hang;
    FakeRunner::whileRunning = [&]() {
        QTest::mouseClick(flow.dialog()->cancelButton(), Qt::LeftButton);  // "Hide"
        QVERIFY(!flow.dialog()->isVisible());
        QVERIFY(flow.IsRunning());
        // The export button while running shows the dialog again instead of a second export.
        QCOMPARE(flow.Start({src, false, 0, 3840, ""}), ExportFlow::NotStarted);
        QVERIFY(flow.dialog()->isVisible());
        // ExportingFileName is the source's file name, not the output's.
        QCOMPARE(flow.ExportingFileName(), QString("clip.mp4"));
        // Then the job ends.
        QFile::remove(FakeRunner::lastSpec.output);
        QFile::copy(movie_, FakeRunner::lastSpec.output);
        // The runner is found as a child of the flow. Emitting its finished signal by hand plays
        // the end of the job after the output was written under the working name from the spec.
        emit static_cast<FakeRunner*>(flow.findChild<FakeRunner*>())->finished();
    };
    // The outer Start, still waiting, then returns Succeeded with a single notice, so the second
    // Start added none.
    QCOMPARE(flow.Start({src, false, 0, 3840, ""}), ExportFlow::Succeeded);
    QVERIFY(QFileInfo(dir_->filePath("clip_360.mp4")).size() > 0);
    QCOMPARE(notices_.size(), 1);
}

void ExportTest::abortWhenWindowCloses() {
    const QString src = source("clip.mp4", movie_);
    ExportFlow flow([](QObject* p) { return new FakeRunner(p); }, nullptr);
    flow.SetDialogRunner(pressOk());
    FakeRunner::behaviour = FakeRunner::Hang;
    // Abort is called from inside the running job, as it would be when the window closes.
    FakeRunner::whileRunning = [&flow]() { flow.Abort(); };
    QCOMPARE(flow.Start({src, false, 0, 3840, ""}), ExportFlow::Cancelled);
    QCOMPARE(FakeRunner::stops, 1);
    QVERIFY(notices_.isEmpty());
    QVERIFY(leftovers().isEmpty());
}

void ExportTest::flowDestroyedWhileRunning() {
    const QString src = source("clip.mp4", movie_);
    // The flow's parent is a plain widget, so deleting that widget on a later event-loop turn
    // destroys the flow while Start is still running.
    auto* window = new QWidget;
    QPointer<ExportFlow> flow = new ExportFlow([](QObject* p) { return new FakeRunner(p); }, window);
    flow->SetDialogRunner(pressOk());
    FakeRunner::behaviour = FakeRunner::Hang;
    FakeRunner::whileRunning = [window]() { QTimer::singleShot(0, [window]() { delete window; }); };
    // Start must still return Cancelled after its own object is gone, and the QPointer then reads
    // null.
    QCOMPARE(flow->Start({src, false, 0, 3840, ""}), ExportFlow::Cancelled);
    QVERIFY(!flow);
    // The destroyed flow still stopped its job, and cleanup() checks that the runner went with it.
    QCOMPARE(FakeRunner::stops, 1);
    QVERIFY(notices_.isEmpty());
    QVERIFY(leftovers().isEmpty());
    QVERIFY(!QFileInfo::exists(dir_->filePath("clip_360.mp4")));
}

void ExportTest::jobWritesNothing() {
    const QString src = source("clip.mp4", movie_);
    ExportFlow flow([](QObject* p) { return new FakeRunner(p); }, nullptr);
    flow.SetDialogRunner(pressOk());
    FakeRunner::behaviour = FakeRunner::WriteNothing;
    // A job that reports finished without writing anything counts as failed, with its own notice,
    // and no empty output is left behind.
    QCOMPARE(flow.Start({src, false, 0, 3840, ""}), ExportFlow::Failed);
    QCOMPARE(notices_, QStringList{"Export failed!\nThe export wrote nothing."});
    QVERIFY(!QFileInfo::exists(dir_->filePath("clip_360.mp4")));
    QVERIFY(leftovers().isEmpty());
}

// Single-lens model 11 is refused up front with NotStarted, even with a calibration, while twin
// model 2002 without a calibration gives Failed. Neither case opens the dialog.
void ExportTest::notExportable_data() {
    QTest::addColumn<bool>("picture");
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("calibration");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("result");
    const QString single = "Export is not available for media from single-lens cameras.";
    QTest::newRow("movie single lens") << false << 11 << "5_1_2_3_4_5_236_0_0_0" << single << int(ExportFlow::NotStarted);
    QTest::newRow("picture single lens") << true << 11 << "5_1_2_3_4_5_236_0_0_0" << single << int(ExportFlow::NotStarted);
    QTest::newRow("twin lens without calibration") << false << 2002 << "" << "Export failed!" << int(ExportFlow::Failed);
}

void ExportTest::notExportable() {
    QFETCH(bool, picture);
    QFETCH(int, model);
    QFETCH(QString, calibration);
    QFETCH(QString, notice);
    QFETCH(int, result);
    const QString src = source("clip.mp4", movie_);
    ExportFlow flow([](QObject* p) { return new FakeRunner(p); }, nullptr);
    bool dialogShown = false;
    // The runner records whether the dialog was ever shown; the assignment also yields true.
    flow.SetDialogRunner([&](ExportDialog*) { return dialogShown = true; });
    QCOMPARE(int(flow.Start({src, picture, model, 3840, calibration})), result);
    QVERIFY(!dialogShown);
    QCOMPARE(notices_, QStringList{notice});
    QVERIFY(!flow.IsRunning());
}

// The text and stylesheet are set first so the test can check that Stop restores them.
void ExportTest::buttonAnimation() {
    QToolButton button;
    button.setText("E");
    button.setStyleSheet("QToolButton{color:red;}");
    ExportButtonAnimation animation(&button);
    animation.Start("clip.mp4");
    QVERIFY(animation.IsRunning());
    QList<int> frames;
    // Fifteen timer ticks step the frame from 1 to 14 and then wrap back to 1.
    for (int i = 0; i < 15; ++i) {
        animation.OnExportTimerOut();
        frames << animation.Frame();
    }
    QCOMPARE(frames, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1}));
    // While the animation runs, the tooltip names the exporting file. Stop brings back the Export
    // tooltip, the original text and the original stylesheet.
    QCOMPARE(button.toolTip(), QString("clip.mp4 is exporting"));
    QVERIFY(button.text() != "E");  // a frame is showing
    animation.Stop();
    QVERIFY(!animation.IsRunning());
    QCOMPARE(button.toolTip(), QString("Export"));
    QCOMPARE(button.text(), QString("E"));
    QCOMPARE(button.styleSheet(), QString("QToolButton{color:red;}"));
}

void ExportTest::stitchJob() {
    // The flow with the build's own export job: a flat movie becomes a marked 1440 x 720 movie.
    const QString src = source("clip.mp4", movie_);
    ExportFlow flow([](QObject* p) { return new StitchJobRunner(p); }, nullptr);
    flow.SetDialogRunner(pressOk());
    // A source width of 256 is below every listed width, so the dialog preselects 1440 * 720.
    const ExportFlow::Result result = flow.Start({src, false, 0, 256, ""});
    QVERIFY(leftovers().isEmpty());
    QVERIFY(StitchJobRunner::Available());
    QCOMPARE(result, ExportFlow::Succeeded);
    const QString out = dir_->filePath("clip_360.mp4");
    const QString probe = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "stream=width,height:stream_side_data=side_data_type", "-of",
                                          "default=nw=1", out});
    // Each check carries ffprobe's output, so a mismatch shows what the tool printed.
    QVERIFY2(probe.contains("width=1440") && probe.contains("height=720") && probe.contains("Spherical Mapping"),
             qPrintable(probe));
}

void ExportTest::stitchJobKeepsTheLayout() {
    // The window hands the medium's layout to the job: a top-bottom movie comes out with both
    // eyes (the dialog's width, each eye half as high) marked top-bottom with its initial view;
    // a picture's initial view becomes its GPano tags.
    const QString src = source("clip.mp4", movie_);
    ExportFlow flow([](QObject* p) { return new StitchJobRunner(p); }, nullptr);
    flow.SetDialogRunner(pressOk());
    ExportSource movie{src, false, 0, 256, ""};
    // described = 1 marks the layout as set; here it is top-bottom stereo with a yaw of 30.
    movie.layout.described = 1;
    movie.layout.stereo = MEDIA_STEREO_TOP_BOTTOM;
    movie.layout.yaw = 30;
    QCOMPARE(flow.Start(movie), ExportFlow::Succeeded);
    const QString out = dir_->filePath("clip_360.mp4");
    const QString probe = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_streams", out});
    // Two 1440 x 720 eyes stacked give a 1440 x 1440 frame. The trailing newlines stop 1440 from
    // matching the start of a longer number.
    QVERIFY2(probe.contains("width=1440\n") && probe.contains("height=1440\n"), qPrintable(probe));
    QVERIFY2(probe.contains("type=top and bottom\n") && probe.contains("yaw=30\n"), qPrintable(probe));
    // The same layout is also written as GSpherical XMP tags.
    const QString v1 = run("exiftool", {"-s", "-s", "-s", "-XMP-GSpherical:StereoMode",
                                        "-XMP-GSpherical:InitialViewHeadingDegrees", "--", out});
    QCOMPARE(v1.split('\n', Qt::SkipEmptyParts), (QStringList{"top-bottom", "30"}));

    const QString pic = source("pano.jpg", picture_);
    ExportSource picture{pic, true, 0, 3840, ""};
    picture.layout.described = 1;
    // The picture's yaw of -45 is expected back as heading 315, that is -45 + 360, with pitch 20
    // unchanged and a full width of 1440 from the dialog.
    picture.layout.yaw = -45;
    picture.layout.pitch = 20;
    ExportFlow pictureFlow([](QObject* p) { return new StitchJobRunner(p); }, nullptr);
    pictureFlow.SetDialogRunner([](ExportDialog* d) {
        d->widthField()->setText("1440");
        d->heightField()->setText("720");
        d->OnStartBtnClicked();
        return d->result() == QDialog::Accepted;
    });
    QCOMPARE(pictureFlow.Start(picture), ExportFlow::Succeeded);
    const QString tags = run("exiftool", {"-s", "-s", "-s", "-XMP-GPano:InitialViewHeadingDegrees",
                                          "-XMP-GPano:InitialViewPitchDegrees", "-XMP-GPano:FullPanoWidthPixels", "--",
                                          dir_->filePath("pano_360.jpg")});
    QCOMPARE(tags.split('\n', Qt::SkipEmptyParts), (QStringList{"315", "20", "1440"}));
    // Neither the movie export nor the picture export leaves a working file behind.
    QVERIFY(leftovers().isEmpty());
}

QTEST_MAIN(ExportTest)
#include "export_test.moc"
