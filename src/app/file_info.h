#pragma once
// The file information dialog: the medium's name in the title bar, its resolution and, for
// movies, frame rate, bit rates and sample rate as the player reported them, and the camera
// that recorded it (from the medium's own tags).
#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class TypeBar;

struct FileMediaInfo {
    int width = 0;
    int height = 0;
    double frameRate = 0;
    long long videoBitrate = 0;  // bits per second
    long long audioBitrate = 0;
    int sampleRate = 0;          // hertz
};

namespace fileinfo {
QString Resolution(int width, int height);  // "5760*2880"
QString FrameRate(double fps);              // "29.97fps"
QString Kbps(long long bitsPerSecond);      // bits / 1024, "kbps"
QString KHz(int hertz);                     // hertz / 1000, "kHz"
// The camera line for a medium ("Twin-lens camera, serial ...") or empty when it names none.
QString CameraText(const QString& path);
}  // namespace fileinfo

class FileInformation : public QDialog {
    Q_OBJECT
public:
    explicit FileInformation(QWidget* parent = nullptr);

    // Shows the movie or the picture rows, sizes the dialog and titles it with the file name.
    void SetFileType(bool isVideo, const QString& path, const QString& locale = QString());
    void SetMediaInfo(const FileMediaInfo& info);
    void SetUiText();

    // Fills and runs the dialog for the medium. A picture's size is read from the file when
    // the player reported none.
    static void Show(QWidget* parent, const QString& path, bool isVideo, const FileMediaInfo& info,
                     const QString& locale, const std::function<void(FileInformation*)>& runner = {});

    QString RowText(const QString& name) const;  // the value of a row by its object name
    TypeBar* titleBar() const { return typeBar_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QLabel* addRow(const QString& name);

    TypeBar* typeBar_;
    class QGridLayout* grid_;
    bool isVideo_ = false;
    QString path_;
    FileMediaInfo info_;
};
