#include "export_stitch_runner.h"

#include "log.h"

#include <QFile>

#include "export/stitch_bridge.h"

StitchJobRunner::StitchJobRunner(QObject* parent) : ExportJobRunner(parent) {}

StitchJobRunner::~StitchJobRunner() {
    // The bridge joins the job's thread as it goes.
    delete stitch_;
}

bool StitchJobRunner::Available() { return true; }

bool StitchJobRunner::start(const ExportJobSpec& spec) {
    if (stitch_) return false;
    stitch_ = new MACVideoStitch;
    errorSeen_ = false;
    error_.clear();
    // The bridge speaks from the job's threads (movies) or from here (pictures); signals from
    // another thread arrive queued and in order, so an error is always heard before its end.
    connect(stitch_, &MACVideoStitch::ExportState, this, &ExportJobRunner::progress);
    connect(stitch_, &MACVideoStitch::ExportError, this, [this](int code, const QString& message) {
        Log::Error(QString("Export: job error %1: %2").arg(code).arg(message));
        errorSeen_ = true;
        error_ = message;
    });
    connect(stitch_, &MACVideoStitch::ExportFinished, this, [this]() {
        if (errorSeen_) emit failed(error_);
        else emit finished();
    });

    Re_VideoStitchInterface_Config config;
    config.path = QFile::encodeName(spec.source).toStdString();
    config.savepath = QFile::encodeName(spec.output).toStdString();
    config.panoSize_w = config.viewSize_w = spec.width;
    config.panoSize_h = config.viewSize_h = spec.height;
    config.offset = spec.calibration.toLatin1().toStdString();
    config.deivceid = spec.lens;
    config.layout = spec.layout;
    config.fps = 0;
    config.bitrate = spec.picture ? 0 : spec.bitrateKbps;
    if (spec.picture) stitch_->StitchImage(config);
    else stitch_->StitchVideo(config);
    return true;
}

void StitchJobRunner::stop() {
    if (stitch_) stitch_->stopExport();
}
