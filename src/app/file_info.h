#pragma once
// The file information dialog: the medium's name in the title bar; its path, size, duration,
// container, codecs, resolution, frame rate, bit rates and sound format; and the camera that
// recorded it. What the player reported for the opened medium shows at once; for a local file
// the rest comes from the file's header, read on a worker thread.
#include <QDialog>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;
class TypeBar;

struct FileMediaInfo {
    int width = 0;
    int height = 0;
    double frameRate = 0;
    long long videoBitrate = 0;  // bits per second
    long long audioBitrate = 0;
    int sampleRate = 0;          // hertz
    long long durationMs = -1;   // -1 unknown, 0 none (a live stream)
    long long fileSize = -1;     // bytes, -1 unknown
    long long bitrate = 0;       // the whole medium, bits per second
    QString container;           // "QuickTime / MOV", "JPEG"
    QString videoCodec;          // "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10"
    QString soundFormat;         // "AAC (Advanced Audio Coding), stereo"
    int cameraId = 0;            // CAMERA_ID_*, 0 for none
    QString serialNumber;
};

namespace fileinfo {
QString Resolution(int width, int height);  // "5760*2880"
QString FrameRate(double fps);              // "29.97fps"
QString Kbps(long long bitsPerSecond);      // bits / 1024, "kbps"
QString KHz(int hertz);                     // hertz / 1000, "kHz"
QString Size(long long bytes);              // "448.4 KiB (459,139 bytes)"
QString Duration(long long ms);             // "01:02:03"
// The camera line ("Twin-lens camera, serial number ...") or empty for none.
QString CameraLine(int cameraId, const QString& serial);
// What a local file's header says (blocking: never on the GUI thread). A set abort flag stops
// the reading at its next step; what was read so far is returned.
FileMediaInfo Probe(const QString& path, bool isVideo, const std::atomic<bool>* abort = nullptr);
// The player's report, with what it lacks taken from the file's header.
FileMediaInfo Merge(const FileMediaInfo& reported, const FileMediaInfo& probed);
}  // namespace fileinfo

class FileInformation : public QDialog {
    Q_OBJECT
public:
    explicit FileInformation(QWidget* parent = nullptr);
    ~FileInformation() override;

    // Shows the movie or the picture rows, sizes the dialog and titles it with the file name.
    void SetFileType(bool isVideo, const QString& path, const QString& locale = QString());
    void SetMediaInfo(const FileMediaInfo& info);
    void SetUiText();
    // Reads a local file's header on a worker thread and adds what the report lacked.
    // Does nothing for a stream address or what is not a regular file.
    void StartProbe();
    bool IsProbing() const;

    // Fills and runs the dialog for the medium.
    static void Show(QWidget* parent, const QString& path, bool isVideo, const FileMediaInfo& info,
                     const QString& locale, const std::function<void(FileInformation*)>& runner = {});

    QString RowText(const QString& name) const;  // the value of a row by its object name
    TypeBar* titleBar() const { return typeBar_; }

signals:
    void Probed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void addRow(const QString& name);
    void setRow(const char* name, const QString& value);
    void fitSize();

    TypeBar* typeBar_;
    class QGridLayout* grid_;
    bool isVideo_ = false;
    QString path_;
    QString locale_;
    FileMediaInfo info_;
    QThread* probe_ = nullptr;
    std::shared_ptr<std::atomic<bool>> abort_;
};
