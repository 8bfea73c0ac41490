/*
 * Runs one export at a time from the window. Start checks the mode, builds the arguments and runs
 * the dialog. runJob then reserves a hidden temporary file beside the output, gets a runner from
 * the factory and spins a local event loop until end() records the first outcome. finishFile
 * checks the written file, tags a picture or marks a movie, and renames it onto the output, while
 * any other outcome removes the temporary file. Start, runJob, end, Abort and the destructor share
 * running_, jobResult_, loop_ and temporary_, so Abort or the flow's destruction can end the loop
 * while Start is still on the stack.
 */
#include "export_flow.h"

#include "export_args.h"
#include "export_dialog.h"
#include "log.h"
#include "picture_tags.h"
#include "shell_notice.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QWidget>

#include <QImageReader>

#include "base/atomic_file.h"
#include "export/video_stitch.h"
#include "mpeg/metadata_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

ExportFlow::ExportFlow(RunnerFactory makeRunner, QWidget* window)
    : QObject(window), makeRunner_(std::move(makeRunner)), window_(window) {}

ExportFlow::~ExportFlow() {
    // A flow that goes while its job runs (the window is being destroyed) stops the job and
    // drops the partial file; Start() notices that the flow is gone and touches nothing more.
    if (runner_) runner_->stop();
    // Leaving the nested loop lets runJob return, and it then sees through its QPointer that the
    // flow is gone.
    if (loop_) loop_->exit();
    // Start clears temporary_ once a job has ended, so a name is left here only when the flow goes
    // while a job is running.
    if (!temporary_.isEmpty()) QFile::remove(temporary_);
}

QString ExportFlow::ExportingFileName() const {
    // Empty between exports, because dialog_ is a QPointer that becomes null when the dialog is
    // deleted.
    return dialog_ ? dialog_->GetExportingFileName() : QString();
}

void ExportFlow::ShowRunningDialog() {
    // Does nothing between exports, when there is no running dialog to bring back.
    if (!running_ || !dialog_) return;
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

QString ExportFlow::ReserveTemporary(const QString& output, bool picture) {
    const QFileInfo out(output);
    // QTemporaryFile replaces XXXXXX with a unique suffix and creates the file, which reserves the
    // name. For output /v/trip.mp4 this gives /v/.trip.exporting-XXXXXX.mp4 with a unique suffix:
    // hidden by the dot, and in the same folder so the final rename() stays on one file system.
    QTemporaryFile file(out.absolutePath() + "/." + out.completeBaseName() + ".exporting-XXXXXX" +
                        (picture ? ".jpg" : ".mp4"));
    // Without this the file would be deleted when the object leaves scope at return, which would
    // free the name again.
    file.setAutoRemove(false);
    if (!file.open()) {
        Log::Error(QString("Export: cannot create a file in %1: %2").arg(out.absolutePath(), file.errorString()));
        return QString();
    }
    const QString name = file.fileName();
    // Closed so the job can open the name itself, while the empty file stays on disk.
    file.close();
    return name;
}

void ExportFlow::end(Result result) {
    // The job's end, its failure, Cancel and Abort can all arrive. For example, a stopped job that
    // still signals failed afterwards leaves the result Cancelled.
    if (jobResult_ != NotStarted) return;  // the first end counts
    jobResult_ = result;
    if (loop_) loop_->exit();
}

void ExportFlow::Abort() {
    // Before a job runs, closing the window only rejects the settings dialog, which makes its
    // exec() report not accepted in Start.
    if (!running_) {
        if (dialog_ && dialog_->isVisible()) dialog_->reject();
        return;
    }
    Log::Info("Export: stopped because the window closes");
    aborted_ = true;
    // Stops the runner only while no end is recorded, and stop() returns once the job has stopped.
    if (runner_ && jobResult_ == NotStarted) runner_->stop();
    end(Cancelled);
}

ExportFlow::Result ExportFlow::Start(const ExportSource& source) {
    Log::Info("Export: Click the export button");
    // Start can be re-entered through runJob's nested event loop, so a second click reaches this
    // guard while the first call is still running.
    if (running_) {
        ShowRunningDialog();
        return NotStarted;
    }
    QWidget* parent = window_;
    const exportargs::Mode mode = exportargs::ModeFor(source.isPicture, source.deviceModel);
    if (!exportargs::IsExportable(mode)) {
        shellnotice::Show(parent, tr("Export is not available for media from single-lens cameras."));
        return NotStarted;
    }
    QStringList args;
    // When Build fails, ExportFinished(false) is emitted even though no dialog ran.
    if (!exportargs::Build(mode, source.path, source.width, source.calibration, &args)) {
        Log::Error(QString("Export: no export for %1 (mode %2, calibration %3)")
                       .arg(source.path).arg(int(mode)).arg(source.calibration.isEmpty() ? "missing" : "present"));
        shellnotice::Show(parent, tr("Export failed!"));
        emit ExportFinished(false);
        return Failed;
    }

    // Kept because runJob and finishFile read layout_ rather than the source.
    layout_ = source.layout;
    dialog_ = new ExportDialog(parent);
    dialog_->SetExportMode(mode);
    dialog_->SetFilePath(source.path);
    dialog_->setExportArg(args);
    // A DialogRunner set through SetDialogRunner replaces the modal exec().
    const bool accepted = runDialog_ ? runDialog_(dialog_) : dialog_->exec() == QDialog::Accepted;
    // dialog_ is a QPointer, so it is null if the dialog was destroyed during its own event loop,
    // and deleting null does nothing.
    if (!accepted || !dialog_) {
        delete dialog_;
        return NotStarted;
    }

    // The dialog's arguments after the user's edits: from here on they decide the output, the size
    // and the kind.
    const QStringList finalArgs = dialog_->FinalArgs();
    running_ = true;
    aborted_ = false;
    emit ExportingChanged(true);
    QString warning, detail, temporary;
    // runJob spins an event loop in which the flow itself may be deleted. The QPointer detects
    // that, and then no member may be touched.
    QPointer<ExportFlow> alive(this);
    Result result = runJob(finalArgs, &temporary);
    if (!alive) return Cancelled;
    // Only a succeeded job's file is checked, tagged and renamed. For a failure, runJob kept the
    // job's message in jobMessage_.
    if (result == Succeeded) result = finishFile(finalArgs, temporary, &warning, &detail);
    else if (result == Failed) detail = jobMessage_;
    // Covers failure, Cancel and a failed rename. After a successful rename the temporary name no
    // longer exists.
    if (result != Succeeded && !temporary.isEmpty()) QFile::remove(temporary);
    temporary_.clear();

    const QString sourceName = QFileInfo(source.path).fileName();
    const QString outputName = QFileInfo(finalArgs.value(exportargs::ARG_OUTPUT)).fileName();
    if (dialog_) dialog_->hide();
    // An abort (the window closing) shows no notice. A Cancel shows none either, since neither
    // branch matches Cancelled.
    if (!aborted_) {
        if (result == Succeeded) {
            Log::Info("Export: Export success");
            QString text = sourceName + " " + tr("has been exported successfully! Please check") + " " + outputName;
            if (!warning.isEmpty()) text += "\n" + warning;
            shellnotice::Show(parent, text);
        } else if (result == Failed) {
            Log::Error(QStringLiteral("Export: failed: ") + detail);
            shellnotice::Show(parent, detail.isEmpty() ? tr("Export failed!") : tr("Export failed!") + "\n" + detail);
        }
    }
    // Deleted only now, so ExportingFileName keeps returning the name until the export is over.
    delete dialog_;
    running_ = false;
    emit ExportingChanged(false);
    emit ExportFinished(result == Succeeded);
    return result;
}

ExportFlow::Result ExportFlow::runJob(const QStringList& args, QString* temporaryOut) {
    temporaryOut->clear();
    jobMessage_.clear();
    // Every argument is read by a fixed index, so a list of any other length is refused before any
    // indexing.
    if (args.size() != exportargs::ARG_COUNT) return Failed;
    const bool picture = args[exportargs::ARG_KIND] == "image";
    const QString output = args[exportargs::ARG_OUTPUT];
    const QString temporary = ReserveTemporary(output, picture);
    if (temporary.isEmpty()) {
        jobMessage_ = tr("Cannot write in the folder %1.").arg(QDir::toNativeSeparators(QFileInfo(output).absolutePath()));
        return Failed;
    }
    *temporaryOut = temporary;
    // Also kept in temporary_ so the destructor can remove the file if the flow goes while the job
    // runs.
    temporary_ = temporary;

    ExportJobSpec spec;
    spec.picture = picture;
    spec.source = args[exportargs::ARG_SOURCE];
    spec.output = temporary;
    spec.width = args[exportargs::ARG_WIDTH].toInt();
    spec.height = args[exportargs::ARG_HEIGHT].toInt();
    spec.calibration = args[exportargs::ARG_CALIBRATION];
    spec.lens = args[exportargs::ARG_LENS].toInt();
    spec.bitrateKbps = picture ? 0 : exportargs::BitrateKbps(args[exportargs::ARG_BITRATE]);
    spec.layout = layout_;
    // The dialog's sizes are whole-sphere panoramas: for two eyes or a tile its width is the
    // output's, and the job works out the height from the layout.
    const MediaLayout written = videoStitch_outputLayout(&layout_, spec.lens);
    // Height 0 leaves the height to the job whenever the written layout is not plain, and
    // finishFile later reads the real size from the picture.
    if (!mediaLayout_isPlain(&written)) spec.height = 0;

    // The runner is parented to the flow and deleted below. A factory that returns null fails the
    // job before any signal is wired.
    runner_ = makeRunner_ ? makeRunner_(this) : nullptr;
    if (!runner_) return Failed;
    // Reset before wiring and starting, because a picture job may end inside start().
    jobResult_ = NotStarted;
    connect(runner_, &ExportJobRunner::progress, dialog_, &ExportDialog::OnUpdateProgress);
    connect(runner_, &ExportJobRunner::finished, this, [this]() { end(Succeeded); });
    connect(runner_, &ExportJobRunner::failed, this, [this](const QString& message) {
        Log::Error(QStringLiteral("Export: the job failed: ") + message);
        // Only the first failure's message is kept, matching end()'s first-wins rule.
        if (jobResult_ == NotStarted) jobMessage_ = message;
        end(Failed);
    });
    // The connection is kept so it can be disconnected below, since the dialog outlives the job
    // inside Start.
    const QMetaObject::Connection cancel = connect(dialog_, &ExportDialog::CancelRequested, this, [this]() {
        if (runner_ && jobResult_ == NotStarted) runner_->stop();
        end(Cancelled);
    });

    dialog_->ShowProgress();
    Log::Debug(QStringLiteral("Convert args: ") + args.join(' '));
    // A false start() means no end signal will follow, so the failure is recorded here. A job that
    // already ended synchronously has set jobResult_, and the loop is skipped because nothing
    // would ever exit it.
    if (!runner_->start(spec)) {
        end(Failed);
    } else if (jobResult_ == NotStarted) {
        // The job's end, its failure, Cancel or Abort ends this loop; nothing else does.
        QEventLoop loop;
        loop_ = &loop;
        QPointer<ExportFlow> alive(this);
        loop.exec();
        // The flow was destroyed inside the loop, and its destructor has already stopped the
        // runner and removed the file.
        if (!alive) return Cancelled;
        loop_ = nullptr;
    }
    disconnect(cancel);
    ExportJobRunner* runner = runner_;
    runner_ = nullptr;
    if (runner) {
        // Signals still queued from the runner, such as progress, must not reach the flow or the
        // dialog once the job is over.
        runner->disconnect(this);
        if (dialog_) runner->disconnect(dialog_);
        delete runner;
    }
    // A loop that was left with no recorded end counts as a failure.
    return jobResult_ == NotStarted ? Failed : jobResult_;
}

ExportFlow::Result ExportFlow::finishFile(const QStringList& args, const QString& temporary, QString* warning,
                                          QString* detail) {
    const QFileInfo written(temporary);
    // A missing or empty file counts as a failure even when the job reported success.
    if (!written.exists() || written.size() == 0) {
        *detail = tr("The export wrote nothing.");
        return Failed;
    }
    const QByteArray tmp = QFile::encodeName(temporary);
    if (args[exportargs::ARG_KIND] == "image") {
        QString message;
        const MediaLayout layout = videoStitch_outputLayout(&layout_, args[exportargs::ARG_LENS].toInt());
        int width = args[exportargs::ARG_WIDTH].toInt(), height = args[exportargs::ARG_HEIGHT].toInt();
        // For a written layout that is not plain, runJob passed height 0 and the job chose the
        // height, so the tags use the decoded image's actual size.
        if (!mediaLayout_isPlain(&layout)) {
            const QSize size = QImageReader(temporary).size();  // the job chose the height
            width = size.width();
            height = size.height();
        }
        const picturetags::Result tags =
            picturetags::Write(temporary, width, height, &message, tagTimeoutMs_, &layout);
        // Without the tool, a picture that already carries panorama tags needs no warning.
        if (tags == picturetags::TAGS_NO_TOOL && picturetags::HasPanoramaTags(temporary))
            Log::Info("Export: the picture already carries its panorama tags");
        else if (tags == picturetags::TAGS_NO_TOOL)
            *warning = tr("exiftool was not found, so the picture carries no panorama tags "
                          "(install the package libimage-exiftool-perl).");
        else if (tags == picturetags::TAGS_FAILED)
            *warning = tr("Its panorama tags could not be written: %1").arg(message);
    } else {
        // Marks the movie in place: the source and destination are both the temporary name.
        const int rc = inject_metadata(tmp.constData(), tmp.constData(), "");
        if (rc != INJECT_OK) {
            Log::Error("Export: spherical-video marking failed (%d)", rc);
            *warning = tr("It could not be marked as a 360° video.");
        }
    }
    // The reserved name is private to the owner; the result gets the usual permissions.
    ::chmod(tmp.constData(), 0666 & ~atomicFile_processUmask());
    const QString output = args[exportargs::ARG_OUTPUT];
    // rename() replaces any existing output in one step. On failure the output is left untouched,
    // and Start removes the temporary file.
    if (::rename(tmp.constData(), QFile::encodeName(output).constData()) != 0) {
        *detail = QString::fromLocal8Bit(std::strerror(errno));
        return Failed;
    }
    return Succeeded;
}
