#include "file_info.h"

#include "typebar.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "mediameta/media_meta.h"

#include <memory>

namespace fileinfo {

QString Resolution(int width, int height) { return QString("%1*%2").arg(width).arg(height); }
QString FrameRate(double fps) { return QString::number(fps, 'g', 6) + "fps"; }
QString Kbps(long long bitsPerSecond) { return QString::number(bitsPerSecond / 1024) + "kbps"; }
QString KHz(int hertz) { return QString::number(hertz / 1000) + "kHz"; }

QString CameraText(const QString& path) {
    auto info = std::make_unique<CameraMediaInfo>();
    if (!mediaMetaGetCameraMediaInfo(QFile::encodeName(path).constData(), info.get()) || info->cameraId == 0)
        return QString();
    const int model = mediaMetaDeviceModelForCameraId(info->cameraId);
    QString text = model == 2002 ? QObject::tr("Twin-lens camera")
                 : model == 11   ? QObject::tr("Single-lens camera")
                                 : QObject::tr("Camera %1").arg(info->cameraId);
    const QString serial = QString::fromUtf8(info->serialNumber).trimmed();
    // A serial of "0..." means none was recorded.
    if (!serial.isEmpty() && !serial.startsWith('0')) text += ", " + QObject::tr("serial number %1").arg(serial);
    return text;
}

}  // namespace fileinfo

namespace {
// Row object names, in display order.
const char* const kRows[] = {"resolution", "frameRate", "videoBitrate", "audioBitrate", "sampleRate", "camera"};
}  // namespace

FileInformation::FileInformation(QWidget* parent) : QDialog(parent) {
    setObjectName("FileInformation");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    typeBar_ = new TypeBar(this);
    typeBar_->SetCloseBtnVisible(true);
    grid_ = new QGridLayout;
    grid_->setContentsMargins(30, 12, 30, 12);
    for (const char* name : kRows) addRow(name);
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName("FileInfoOkBtn");
    ok->setStyleSheet("QPushButton{background:#ffd500;color:#333333;border:none;min-width:90px;min-height:28px;}"
                      "QPushButton:hover{background:#efc800;}");
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 16);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(typeBar_);
    layout->addLayout(grid_, 1);
    layout->addLayout(buttons);
    SetUiText();
}

QLabel* FileInformation::addRow(const QString& name) {
    const int row = grid_->rowCount();
    auto* label = new QLabel(this);
    label->setObjectName(name + "Label");
    auto* value = new QLabel(this);
    value->setObjectName(name);
    // Values come from the file's tags: shown as they are, never as markup (an image tag in
    // a serial number would load whatever it names on this thread).
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid_->addWidget(label, row, 0);
    grid_->addWidget(value, row, 1);
    return value;
}

QString FileInformation::RowText(const QString& name) const {
    const QLabel* value = findChild<QLabel*>(name);
    return value && !value->isHidden() ? value->text() : QString();
}

void FileInformation::SetUiText() {
    const QStringList titles{tr("Resolution:"), tr("Frame Rate:"), tr("Video Bitrate:"), tr("Audio Bitrate:"),
                             tr("Voice Sample Rate:"), tr("Camera:")};
    for (int i = 0; i < titles.size(); ++i)
        if (QLabel* label = findChild<QLabel*>(QString(kRows[i]) + "Label")) label->setText(titles[i]);
}

void FileInformation::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) SetUiText();
    QDialog::changeEvent(event);
}

void FileInformation::SetFileType(bool isVideo, const QString& path, const QString& locale) {
    isVideo_ = isVideo;
    path_ = path;
    for (const char* name : {"frameRate", "videoBitrate", "audioBitrate", "sampleRate"}) {
        findChild<QLabel*>(name)->setVisible(isVideo);
        findChild<QLabel*>(QString(name) + "Label")->setVisible(isVideo);
    }
    if (isVideo) setFixedSize(480, 360);
    else setFixedSize(locale == "zh_CN" ? 360 : 420, 220);
    // A backslash is an ordinary character in a file name here.
    typeBar_->SetTitleText(QFileInfo(path).fileName());
}

void FileInformation::SetMediaInfo(const FileMediaInfo& info) {
    info_ = info;
    findChild<QLabel*>("resolution")->setText(fileinfo::Resolution(info.width, info.height));
    findChild<QLabel*>("frameRate")->setText(fileinfo::FrameRate(info.frameRate));
    findChild<QLabel*>("videoBitrate")->setText(fileinfo::Kbps(info.videoBitrate));
    findChild<QLabel*>("audioBitrate")->setText(fileinfo::Kbps(info.audioBitrate));
    findChild<QLabel*>("sampleRate")->setText(fileinfo::KHz(info.sampleRate));
    const QString camera = path_.isEmpty() ? QString() : fileinfo::CameraText(path_);
    findChild<QLabel*>("camera")->setText(camera);
    findChild<QLabel*>("camera")->setVisible(!camera.isEmpty());
    findChild<QLabel*>("cameraLabel")->setVisible(!camera.isEmpty());
}

void FileInformation::Show(QWidget* parent, const QString& path, bool isVideo, const FileMediaInfo& given,
                           const QString& locale, const std::function<void(FileInformation*)>& runner) {
    FileMediaInfo info = given;
    if (!isVideo && (info.width <= 0 || info.height <= 0)) {
        const QSize size = QImageReader(path).size();
        info.width = size.width();
        info.height = size.height();
    }
    FileInformation dialog(parent);
    dialog.SetFileType(isVideo, path, locale);
    dialog.SetMediaInfo(info);
    if (runner) runner(&dialog);
    else dialog.exec();
}

void FileInformation::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(238, 238, 238));
    painter.drawRoundedRect(rect(), 3, 3);
}
