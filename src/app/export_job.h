#pragma once
// What the export flow needs from an export job, and nothing more: start it with a description,
// stop it, and hear about its progress and its one end. An adapter over the stitch job (or a
// fake in tests) implements it.
#include <QObject>
#include <QString>

#include "base/media_layout.h"

struct ExportJobSpec {
    bool picture = false;   // picture export (synchronous in most jobs) instead of a movie
    QString source;         // medium to export
    QString output;         // file the job writes (a temporary name next to the final one)
    int width = 0;          // equirectangular output size in pixels
    int height = 0;
    QString calibration;    // lens calibration, empty for flat sources
    int lens = 2;           // 0 twin lens, 1 single lens, 2 already equirectangular
    MediaLayout layout{};   // a flat source's layout (plain when its file says nothing)
    int bitrateKbps = 0;    // movies only
};

class ExportJobRunner : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ExportJobRunner() override = default;

    // Starts the job; false when it could not start (then no end signal follows). The job may
    // also end before start() returns (pictures): its end signal is then already delivered.
    virtual bool start(const ExportJobSpec& spec) = 0;
    // Stops a running job and returns when it has stopped; it need not signal its end then.
    virtual void stop() = 0;

signals:
    void progress(int percent);
    // Exactly one of these ends every started job that was not stopped.
    void finished();
    void failed(const QString& message);
};
