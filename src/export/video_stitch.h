#pragma once
// The export job: turns a fisheye (or flat) movie or picture into an equirectangular one.
// A movie runs on threads of its own: the source stage decodes, the reprojection stage remaps
// each picture through the job's lens table, and the job's own thread encodes and writes, with
// small queues in between so the three overlap. Every job that starts ends with exactly one
// call of `videoStitchEnd` or `videoStitchError`, made from the job's thread (or, for a picture,
// from the caller's) with no lock held.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <QImage>

#include "export/stitch_config.h"

struct Re_VideoStitch;

// What an export of a source of this kind and layout says of itself: a flat source's layout with
// two eyes top-bottom (its tile and initial view kept), the plain layout for a fisheye one.
MediaLayout videoStitch_outputLayout(const MediaLayout* source, int kind);

Re_VideoStitch* videoStitch_create();
// Stops a running job (its error callback reports the stop) and frees the record.
void videoStitch_delete(Re_VideoStitch* job);
void videoStitch_init(Re_VideoStitch* job, const Re_VideoStitchInterface_Config& config);
// Prepares a run: clears the stop flag. False while a run is still going.
bool videoStitch_prepare(Re_VideoStitch* job);
// Starts a movie export and returns at once. False (after the error callback) when the job
// could not start: no callback follows then.
bool videoStitch_start(Re_VideoStitch* job);
// Re-projects one packed 8-bit RGB picture (QImage::Format_RGB888) and writes it to
// `savepath`, synchronously; the end or error callback is called before it returns.
bool videoStitch_stitchImage(Re_VideoStitch* job, const QImage& rgb);
// The same for the picture at `path`: its size is checked from its header first, and it is
// decoded no larger than the output needs (pictureSource_read).
bool videoStitch_stitchImageFile(Re_VideoStitch* job);
// Stops a running movie export and waits for its thread, unless called from that thread
// (a callback): then it only asks it to stop. Does nothing when no export runs.
void videoStitch_stop(Re_VideoStitch* job);
bool videoStitch_running(const Re_VideoStitch* job);

// The handle the export dialog drives: one job per handle.
class Re_VideoStitchInterface {
public:
    Re_VideoStitchInterface();
    ~Re_VideoStitchInterface();
    Re_VideoStitchInterface(const Re_VideoStitchInterface&) = delete;
    Re_VideoStitchInterface& operator=(const Re_VideoStitchInterface&) = delete;

    void init(Re_VideoStitchInterface_Config config);
    bool InitGLES2();
    bool Stitch();
    bool StitchImage(const QImage& rgb);
    bool StitchImageFile();
    void Stop();

private:
    Re_VideoStitch* job_;
};
