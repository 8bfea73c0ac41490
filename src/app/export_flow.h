#pragma once
// The export from the window's point of view: choose the mode for the open medium, build the
// argument list, run the dialog, run the job while showing its progress, then finish the file
// (spherical-video marking for movies, panorama tags for pictures) and tell the user.
//
// The job writes a temporary file beside the output; only a complete, finished file is renamed
// onto the output, in one step. A cancelled or failed export leaves the output (if any) as it
// was and no partial file behind.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

#include "export_job.h"

class ExportDialog;
class QEventLoop;
class QWidget;

struct ExportSource {
    QString path;          // the open medium
    bool isPicture = false;
    int deviceModel = 0;   // 0 none, 11 single lens, 2002 twin lens
    int width = 0;         // the medium's width as the player reported it
    QString calibration;   // the medium's lens calibration, may be empty
    MediaLayout layout{};  // the medium's layout as its file describes it (plain: says nothing)
};

class ExportFlow : public QObject {
    Q_OBJECT
public:
    enum Result { NotStarted, Succeeded, Failed, Cancelled };

    using RunnerFactory = std::function<ExportJobRunner*(QObject* parent)>;
    // Runs the dialog and returns true when it was accepted (tests and automation replace it).
    using DialogRunner = std::function<bool(ExportDialog*)>;

    ExportFlow(RunnerFactory makeRunner, QWidget* window);
    ~ExportFlow() override;

    // The export button: while an export runs, shows its dialog again; otherwise runs a new
    // export of the source. Returns when it has ended (the interface stays live meanwhile).
    Result Start(const ExportSource& source);
    bool IsRunning() const { return running_; }
    void ShowRunningDialog();
    // Stops a running export at once without notices (the window is closing).
    void Abort();
    ExportDialog* dialog() const { return dialog_; }
    // The file being exported, for the window's "is exporting" tooltip.
    QString ExportingFileName() const;

    void SetDialogRunner(DialogRunner runner) { runDialog_ = std::move(runner); }
    // Limit for the tag writer, in milliseconds.
    void SetTagTimeout(int ms) { tagTimeoutMs_ = ms; }

    // The temporary name the job writes to for an output (same folder, hidden, reserved).
    static QString ReserveTemporary(const QString& output, bool picture);

signals:
    // Every export that the dialog started ends with this (false also for a cancel).
    void ExportFinished(bool success);
    void ExportingChanged(bool running);

private:
    // Runs the job into a reserved temporary name (handed back) until it ends.
    Result runJob(const QStringList& args, QString* temporary);
    Result finishFile(const QStringList& args, const QString& temporary, QString* warning, QString* detail);
    void end(Result result);

    RunnerFactory makeRunner_;
    QPointer<QWidget> window_;
    DialogRunner runDialog_;
    QPointer<ExportDialog> dialog_;
    QPointer<ExportJobRunner> runner_;
    QPointer<QEventLoop> loop_;
    bool running_ = false;
    bool aborted_ = false;
    Result jobResult_ = NotStarted;
    QString jobMessage_;
    QString temporary_;  // the running job's file, removed if the flow goes first
    MediaLayout layout_{};  // the source's, for the job and the picture's tags
    int tagTimeoutMs_ = 120000;
};
