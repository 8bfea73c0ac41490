#pragma once
// The export job behind the export flow: the stitch bridge (MACVideoStitch) of the export
// library, driven through the flow's small job interface.
#include "export_job.h"

class MACVideoStitch;

class StitchJobRunner : public ExportJobRunner {
    Q_OBJECT
public:
    explicit StitchJobRunner(QObject* parent = nullptr);
    ~StitchJobRunner() override;

    // True: every build carries the export job.
    static bool Available();

    bool start(const ExportJobSpec& spec) override;
    void stop() override;

private:
    MACVideoStitch* stitch_ = nullptr;
    QString error_;
    bool errorSeen_ = false;
};
