/*
 * Gathers and shows a file's media facts. The fileinfo functions format values and read them:
 * Probe opens a movie with FFmpeg, interruptible through an atomic flag, or a picture with
 * QImageReader, and Merge fills only the fields a caller left unknown. FileInformation builds one
 * label row per kRows entry, shows a row only when it has a value and suits the file kind, and
 * fits its size to the rows. Show fills the dialog from the given info, starts a probe on a worker
 * thread whose result is merged back on the dialog's thread, and waits up to a second for it
 * before exec().
 */
#include "file_info.h"

#include "media_source.h"
#include "typebar.h"
#include "wrapping_label.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "mediameta/ffmpeg_utils.h"
#include "mediameta/media_meta.h"

#include <memory>

namespace fileinfo {

// For example, 3840 and 1920 give 3840*1920.
QString Resolution(int width, int height) { return QString("%1*%2").arg(width).arg(height); }
// Six significant digits: 29.97 gives 29.97fps and 30 gives 30fps.
QString FrameRate(double fps) { return QString::number(fps, 'g', 6) + "fps"; }
// Integer division by 1024: 8000000 gives 7812kbps, and 0 gives 0kbps, which is not empty and so
// still shows.
QString Kbps(long long bitsPerSecond) { return QString::number(bitsPerSecond / 1024) + "kbps"; }
// Truncated: 44100 gives 44kHz.
QString KHz(int hertz) { return QString::number(hertz / 1000) + "kHz"; }

QString Size(long long bytes) {
    const QLocale locale;
    // One decimal: 1536 bytes gives 1.5 KiB (1,536 bytes) in an English locale.
    return QObject::tr("%1 (%2 bytes)").arg(locale.formattedDataSize(bytes, 1), locale.toString(bytes));
}

QString Duration(long long ms) {
    // Negative durations show as zero. For example, 3723500 ms is 3723 s, which gives 01:02:03.
    const long long seconds = std::max(0LL, ms) / 1000;
    return QString("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QChar('0'))
        .arg((seconds / 60) % 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

QString CameraLine(int cameraId, const QString& serialNumber) {
    // Camera id 0 means no camera, and the empty text hides the row.
    if (cameraId == 0) return QString();
    const int model = mediaMetaDeviceModelForCameraId(cameraId);
    QString text = model == 2002 ? QObject::tr("Twin-lens camera")
                 : model == 11   ? QObject::tr("Single-lens camera")
                                 : QObject::tr("Camera %1").arg(cameraId);
    const QString serial = serialNumber.trimmed();
    // A serial of "0..." means none was recorded.
    if (!serial.isEmpty() && !serial.startsWith('0')) text += ", " + QObject::tr("serial number %1").arg(serial);
    return text;
}

namespace {

int stopRequested(void* opaque) {
    const auto* abort = static_cast<const std::atomic<bool>*>(opaque);
    // A nonzero return tells FFmpeg to abandon a blocking open or read; a null flag never
    // interrupts.
    return abort && abort->load() ? 1 : 0;
}

QString codecName(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (!d) return QString();
    // Prefers the long name, and falls back to the short one when the long name is absent or
    // empty.
    return QString::fromUtf8(d->long_name && *d->long_name ? d->long_name : d->name);
}

QString metaValue(const AVDictionary* dict, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
    return e ? QString::fromUtf8(e->value) : QString();
}

void probeMovie(const QString& path, const std::atomic<bool>* abort, FileMediaInfo* info) {
    AVFormatContext* fmt = avformat_alloc_context();
    if (!fmt) return;
    fmt->interrupt_callback.callback = stopRequested;
    // Set before opening, so that the open itself can be interrupted.
    fmt->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(abort);
    if (ffmpegUtils_openInput(&fmt, QFile::encodeName(path).constData(), nullptr) < 0) return;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        if (fmt->iformat) {
            info->container = QString::fromUtf8(fmt->iformat->long_name && *fmt->iformat->long_name
                                                    ? fmt->iformat->long_name
                                                    : fmt->iformat->name);
        }
        // FFmpeg durations are in microseconds, so dividing by 1000 gives milliseconds; an unknown
        // or zero duration leaves the field as it was.
        if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) info->durationMs = fmt->duration / 1000;
        info->bitrate = fmt->bit_rate;
        // Negative when there is no such stream, which leaves the video fields unset.
        const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video >= 0) {
            const AVStream* s = fmt->streams[video];
            info->videoCodec = codecName(s->codecpar->codec_id);
            info->width = s->codecpar->width;
            info->height = s->codecpar->height;
            // Only a valid average rate is used: 30000/1001 gives about 29.97.
            if (s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0) info->frameRate = av_q2d(s->avg_frame_rate);
            info->videoBitrate = s->codecpar->bit_rate;
        }
        const int audio = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (audio >= 0) {
            const AVCodecParameters* p = fmt->streams[audio]->codecpar;
            char layout[64] = {0};
            // Writes the layout's description into the zeroed buffer. With no channel count the
            // buffer stays empty, and only the codec shows.
            if (p->ch_layout.nb_channels > 0) av_channel_layout_describe(&p->ch_layout, layout, sizeof layout);
            info->soundFormat = codecName(p->codec_id);
            if (layout[0]) info->soundFormat += ", " + QString::fromUtf8(layout);
            info->sampleRate = p->sample_rate;
            info->audioBitrate = p->bit_rate;
        }
        // The camera, from the same tags the player reads.
        auto camera = std::make_unique<CameraMediaInfo>();
        const QByteArray comment = metaValue(fmt->metadata, "comment").toUtf8();
        const QByteArray original = metaValue(fmt->metadata, "original_format").toUtf8();
        // Camera id and serial come from the container's comment and original_format tags.
        if (mediaMetaCameraInfoFromTags(comment.constData(), original.constData(), nullptr, nullptr, camera.get())) {
            info->cameraId = camera->cameraId;
            info->serialNumber = QString::fromUtf8(camera->serialNumber);
        }
    }
    avformat_close_input(&fmt);
}

void probePicture(const QString& path, FileMediaInfo* info) {
    QImageReader reader(path);
    const QSize size = reader.size();
    info->width = size.width();
    info->height = size.height();
    // Qt's format name in upper case: jpeg becomes JPEG.
    info->container = QString::fromLatin1(reader.format()).toUpper();
    auto camera = std::make_unique<CameraMediaInfo>();
    if (mediaMetaGetCameraMediaInfo(QFile::encodeName(path).constData(), camera.get())) {
        info->cameraId = camera->cameraId;
        info->serialNumber = QString::fromUtf8(camera->serialNumber);
    }
}

}  // namespace

FileMediaInfo Probe(const QString& path, bool isVideo, const std::atomic<bool>* abort) {
    FileMediaInfo info;
    const QFileInfo file(path);
    // Anything that is not a regular file, including a stream address, returns the info untouched.
    if (!file.isFile()) return info;
    info.fileSize = file.size();
    // Checked after the cheap size read, so an early abort skips opening the file.
    if (abort && abort->load()) return info;
    if (isVideo) probeMovie(path, abort, &info);
    else probePicture(path, &info);
    return info;
}

FileMediaInfo Merge(const FileMediaInfo& reported, const FileMediaInfo& probed) {
    FileMediaInfo m = reported;
    // Width and height are taken together, so a half-known size is never mixed with probed values.
    if (m.width <= 0 || m.height <= 0) {
        m.width = probed.width;
        m.height = probed.height;
    }
    if (m.frameRate <= 0) m.frameRate = probed.frameRate;
    if (m.videoBitrate <= 0) m.videoBitrate = probed.videoBitrate;
    if (m.audioBitrate <= 0) m.audioBitrate = probed.audioBitrate;
    if (m.sampleRate <= 0) m.sampleRate = probed.sampleRate;
    // Duration and size use negative values for unknown, because zero has a meaning: SetMediaInfo
    // shows a zero duration on a stream as Live.
    if (m.durationMs < 0) m.durationMs = probed.durationMs;
    if (m.fileSize < 0) m.fileSize = probed.fileSize;
    if (m.bitrate <= 0) m.bitrate = probed.bitrate;
    if (m.container.isEmpty()) m.container = probed.container;
    if (m.videoCodec.isEmpty()) m.videoCodec = probed.videoCodec;
    if (m.soundFormat.isEmpty()) m.soundFormat = probed.soundFormat;
    // Camera id and serial number are always taken together.
    if (m.cameraId == 0) {
        m.cameraId = probed.cameraId;
        m.serialNumber = probed.serialNumber;
    }
    return m;
}

}  // namespace fileinfo

// ---- FileInformation

namespace {
// Row object names, in display order; the rows of a picture are marked.
struct Row {
    const char* name;
    bool picture;
};
// SetUiText indexes this table by position, so its order must match the list of titles there.
const Row kRows[] = {
    {"path", true},          {"fileSize", true},     {"duration", false},     {"container", true},
    {"videoCodec", false},   {"resolution", true},   {"frameRate", false},    {"bitrate", false},
    {"videoBitrate", false}, {"soundFormat", false}, {"audioBitrate", false}, {"sampleRate", false},
    {"camera", true},
};
}  // namespace

FileInformation::FileInformation(QWidget* parent) : QDialog(parent) {
    setObjectName("FileInformation");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    typeBar_ = new TypeBar(this);
    typeBar_->SetCloseBtnVisible(true);
    grid_ = new QGridLayout;
    grid_->setContentsMargins(30, 12, 30, 12);
    grid_->setVerticalSpacing(6);
    grid_->setColumnStretch(1, 1);
    // Each row's label and value are named after it, so setRow and RowText find them by name.
    for (const Row& row : kRows) addRow(row.name);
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

FileInformation::~FileInformation() {
    // The header reader may be waiting on the file: it is told to stop and joined.
    if (probe_) {
        // The flag makes FFmpeg's interrupt callback end a blocking read so wait() returns. The
        // thread object is a child of the dialog, so it must be joined before it is destroyed with
        // the dialog.
        abort_->store(true);
        probe_->wait();
    }
}

void FileInformation::addRow(const QString& name) {
    const int row = grid_->rowCount();
    auto* label = new QLabel(this);
    label->setObjectName(name + "Label");
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* value = new WrappingLabel(this);
    // Values come from the file's tags: shown as they are, never as markup.
    value->setTextFormat(Qt::PlainText);
    // A right-click offers the Copy action added below.
    value->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* copy = new QAction(tr("Copy"), value);
    connect(copy, &QAction::triggered, value, [value] { QApplication::clipboard()->setText(value->text()); });
    value->addAction(copy);
    value->setObjectName(name);
    grid_->addWidget(label, row, 0, Qt::AlignTop);
    grid_->addWidget(value, row, 1);
}

QString FileInformation::RowText(const QString& name) const {
    const QLabel* value = findChild<QLabel*>(name);
    // A hidden row reads as empty.
    return value && !value->isHidden() ? value->text() : QString();
}

void FileInformation::SetUiText() {
    const QStringList titles{tr("Path:"),          tr("Size:"),          tr("Duration:"),      tr("Container:"),
                             tr("Video codec:"),   tr("Resolution:"),    tr("Frame Rate:"),    tr("Total Bitrate:"),
                             tr("Video Bitrate:"), tr("Sound format:"), tr("Audio Bitrate:"), tr("Voice Sample Rate:"),
                             tr("Camera:")};
    for (int i = 0; i < titles.size(); ++i)
        if (QLabel* label = findChild<QLabel*>(QString(kRows[i].name) + "Label")) label->setText(titles[i]);
    if (QLabel* label = findChild<QLabel*>("sampleRateLabel")) label->setToolTip(tr("How many times a second the sound is sampled"));
}

void FileInformation::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        SetUiText();
        // Reformats the values, so translated parts such as Live and the size text follow the new
        // language.
        SetMediaInfo(info_);
    }
    QDialog::changeEvent(event);
}

void FileInformation::SetFileType(bool isVideo, const QString& path, const QString& locale) {
    isVideo_ = isVideo;
    path_ = path;
    locale_ = locale;
    // A backslash is an ordinary character in a file name here; an address shows no password.
    const bool stream = mediasource::isStreamUrl(path);
    // A stream shows its address with the password masked; a local file shows only its name.
    typeBar_->SetTitleText(stream ? mediasource::maskPassword(path) : QFileInfo(path).fileName());
    SetMediaInfo(info_);
}

void FileInformation::setRow(const char* name, const QString& value) {
    QLabel* field = findChild<QLabel*>(name);
    QLabel* label = findChild<QLabel*>(QString(name) + "Label");
    if (!field || !label) return;
    // A row marked picture shows for every file, and any row shows for a movie; frameRate, for
    // example, hides for a picture.
    bool wanted = isVideo_;
    for (const Row& row : kRows)
        if (!qstrcmp(row.name, name)) wanted = wanted || row.picture;
    // An empty value hides both the label and the value.
    const bool shown = wanted && !value.isEmpty();
    field->setText(value);
    field->setVisible(shown);
    label->setVisible(shown);
}

void FileInformation::SetMediaInfo(const FileMediaInfo& info) {
    info_ = info;
    const bool stream = mediasource::isStreamUrl(path_);
    setRow("path", stream ? mediasource::maskPassword(path_) : QDir::toNativeSeparators(path_));
    setRow("fileSize", info.fileSize >= 0 ? fileinfo::Size(info.fileSize) : QString());
    setRow("duration", info.durationMs > 0 ? fileinfo::Duration(info.durationMs)
                       : info.durationMs == 0 && stream ? tr("Live") : QString());
    setRow("container", info.container);
    setRow("videoCodec", info.videoCodec);
    // The rows the dialog always had show even before anything is known.
    setRow("resolution", info.width > 0 && info.height > 0 ? fileinfo::Resolution(info.width, info.height) : QString());
    setRow("frameRate", fileinfo::FrameRate(info.frameRate));
    setRow("bitrate", info.bitrate > 0 ? fileinfo::Kbps(info.bitrate) : QString());
    setRow("videoBitrate", fileinfo::Kbps(info.videoBitrate));
    setRow("soundFormat", info.soundFormat);
    setRow("audioBitrate", fileinfo::Kbps(info.audioBitrate));
    setRow("sampleRate", fileinfo::KHz(info.sampleRate));
    setRow("camera", fileinfo::CameraLine(info.cameraId, info.serialNumber));
    fitSize();
}

void FileInformation::fitSize() {
    // At least the classic size; taller when the rows need it, so no value is cut.
    const int width = isVideo_ ? 480 : locale_ == "zh_CN" ? 360 : 420;
    const int minHeight = isVideo_ ? 360 : 220;
    // Activated first, so the height for the width reflects the current texts, since wrapped
    // values grow taller.
    layout()->activate();
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                     : layout()->totalSizeHint().height();
    // For example, a picture whose rows need 260 pixels in a locale other than zh_CN gets 420 by
    // 260 rather than 220.
    setFixedSize(width, std::max(minHeight, needed));
}

void FileInformation::StartProbe() {
    // Runs one probe at a time, and only for an existing local file; stream addresses are never
    // opened here.
    if (probe_ || path_.isEmpty() || mediasource::isStreamUrl(path_) || !QFileInfo(path_).isFile()) return;
    // The flag and the result are shared pointers, so the worker holds its own references to both.
    abort_ = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<FileMediaInfo>();
    const QString path = path_;
    const bool isVideo = isVideo_;
    const std::shared_ptr<std::atomic<bool>> abort = abort_;
    // The thread writes only into the shared result, which the dialog reads after finished on its
    // own thread.
    probe_ = QThread::create([path, isVideo, abort, result] { *result = fileinfo::Probe(path, isVideo, abort.get()); });
    probe_->setObjectName("FileInfoProbe");
    probe_->setParent(this);
    // finished is delivered on the dialog's thread. deleteLater is used because the thread object
    // is still emitting the signal.
    connect(probe_, &QThread::finished, this, [this, result] {
        probe_->deleteLater();
        probe_ = nullptr;
        // Values already known win, and the probe only fills the gaps.
        SetMediaInfo(fileinfo::Merge(info_, *result));
        emit Probed();
    });
    probe_->start();
}

bool FileInformation::IsProbing() const { return probe_ != nullptr; }

void FileInformation::Show(QWidget* parent, const QString& path, bool isVideo, const FileMediaInfo& given,
                           const QString& locale, const std::function<void(FileInformation*)>& runner) {
    FileInformation dialog(parent);
    dialog.SetFileType(isVideo, path, locale);
    dialog.SetMediaInfo(given);
    dialog.StartProbe();
    // The runner replaces exec() while the probe may still run; the dialog's destructor then stops
    // the probe and joins it.
    if (runner) {
        runner(&dialog);
        return;
    }
    // A local file's header takes a moment: the dialog shows complete rather than growing on
    // screen, unless reading it takes longer than a user should wait.
    if (dialog.IsProbing()) {
        QEventLoop loop;
        // Whichever comes first, one second or the probe's end, ends the wait.
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        connect(&dialog, &FileInformation::Probed, &loop, &QEventLoop::quit);
        // User input is held back so no click is acted on before the dialog shows, while paint and
        // timer events still run.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    dialog.exec();
}

void FileInformation::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(238, 238, 238));
    painter.drawRoundedRect(rect(), 3, 3);
}
