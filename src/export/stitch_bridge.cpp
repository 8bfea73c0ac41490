/*
 * Bridges a stitch job's callbacks to Qt signals. StitchVideo and StitchImage bind this object's
 * three handlers into the config, clear the success flag, then call init, InitGLES2 and the stitch
 * entry in that order. Progress becomes a percentage, an end sets the flag and emits
 * ExportFinished, and an error clears it and emits ExportError before ExportFinished.
 */
#include "export/stitch_bridge.h"

#include <cstdio>

#include "export/video_stitch.h"

MACVideoStitch::MACVideoStitch(QObject* parent) : QObject(parent), stitch_(new Re_VideoStitchInterface()) {}

MACVideoStitch::~MACVideoStitch() {
    // Joins the job's thread; callbacks that still arrive find this object alive.
    stitch_.reset();
}

void MACVideoStitch::bind(Re_VideoStitchInterface_Config& c) {
    c.videoStitchState = [this](int64_t frame, int32_t total) { VideoStitchState(frame, total); };
    c.videoStitchEnd = [this] { VideoStitchEnd(); };
    c.videoStitchError = [this](int32_t code, const std::string& m) { VideoStitchError(code, m); };
}

void MACVideoStitch::StitchVideo(Re_VideoStitchInterface_Config config) {
    // A flat source always gets the calibration string "flat", whatever was passed.
    if (config.deivceid == STITCH_SOURCE_FLAT) config.offset = "flat";
    bind(config);
    succeeded_ = false;
    stitch_->init(config);
    stitch_->InitGLES2();
    stitch_->Stitch();
}

void MACVideoStitch::StitchImage(Re_VideoStitchInterface_Config config) {
    bind(config);
    succeeded_ = false;
    stitch_->init(config);
    stitch_->InitGLES2();
    stitch_->StitchImageFile();  // reports through the callbacks
}

void MACVideoStitch::stopExport() { stitch_->Stop(); }

void MACVideoStitch::VideoStitchState(long long frame, long long total) {
    // Example: frame 50 of 200 gives 25; a total of 0 gives 0, and results are kept within 0 to
    // 100.
    int percent = total > 0 ? static_cast<int>(frame * 100 / total) : 0;
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    emit ExportState(percent);
}

void MACVideoStitch::VideoStitchEnd() {
    succeeded_ = true;
    std::printf("VideoStitch End\n");
    emit ExportFinished();
}

void MACVideoStitch::VideoStitchError(int code, const std::string& message) {
    succeeded_ = false;
    emit ExportError(code, QString::fromStdString(message));
    emit ExportFinished();
}

void MACVideoStitch::VideoStitch_FindCircle_CallBack(const unsigned char*, int width, int height, int,
                                                     char* answer) {
    if (!answer) return;
    // snprintf is capped at 1000 bytes, the size the config says answer has.
    std::snprintf(answer, 1000, "5_%d_%d_%d_%d_%d_236_0_0_0", height / 2, width / 2, height / 2, width, height);
}
