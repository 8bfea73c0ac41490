#pragma once
// The Qt side of one export: the export dialog hands it a job description and listens to its
// signals. Every export it starts ends with ExportFinished(), on success and on failure alike
// (an ExportError() comes first when it failed), so a dialog never waits for ever.
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "export/stitch_config.h"

class Re_VideoStitchInterface;

class MACVideoStitch : public QObject {
    Q_OBJECT
public:
    explicit MACVideoStitch(QObject* parent = nullptr);
    ~MACVideoStitch() override;

    // Movie export; returns at once.
    void StitchVideo(Re_VideoStitchInterface_Config config);
    // Picture export; returns when the picture is written (or the export failed).
    void StitchImage(Re_VideoStitchInterface_Config config);
    // Stops a running movie export; the job then reports the stop as its error.
    void stopExport();
    // Whether the last export that ended succeeded.
    bool exportSucceeded() const { return succeeded_; }

    // The job's callbacks (any thread).
    void VideoStitchState(long long frame, long long total);
    void VideoStitchEnd();
    void VideoStitchError(int code, const std::string& message);
    // A single lens of radius height/2 centred in the picture, 236 degrees, no distortion.
    static void VideoStitch_FindCircle_CallBack(const unsigned char* pixels, int width, int height, int channels,
                                                char* answer);

signals:
    void ExportFinished();
    void ExportState(int percent);
    void ExportError(int code, QString message);

private:
    void bind(Re_VideoStitchInterface_Config& config);
    std::unique_ptr<Re_VideoStitchInterface> stitch_;
    std::atomic<bool> succeeded_{false};
};
