/*
 * A frameless dialog that asks for a stream address in an editable combo box filled from a history
 * file, newest five first. The constructor builds the widgets and reads the history; GetRmtpUrl
 * checks the entered text and appends it to the history before returning it. history_ holds the
 * file's lines oldest first and shown_ the box's items; saveUrlList compares against shown_ and
 * rewrites the whole file from history_. The save-to-disk controls stay hidden and disabled.
 */
#include "open_url_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "data_file.h"
#include "log.h"
#include "media_source.h"
#include "typebar.h"

namespace {
constexpr int kShown = 5;
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Addresses may carry passwords: the list is the owner's only.
bool writeList(const QString& path, const QStringList& lines) {
    // Every line, the last one included, ends with a newline; an empty list gives an empty file.
    QByteArray bytes;
    for (const QString& line : lines) bytes += line.toUtf8() + '\n';
    // Returns false when either the write or setting the owner-only rights fails.
    if (!datafile::Write(path, bytes, 0600)) return false;
    return QFile::setPermissions(path, kOwnerOnly);
}
}  // namespace

OpenUrlDialog::OpenUrlDialog(const QString& listPath, QWidget* parent) : QDialog(parent), listPath_(listPath) {
    setObjectName("OpenUrlDialog");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(400, 240);

    bar_ = new TypeBar(this);
    bar_->SetTitleText(tr("Open network video streaming from URL"));
    bar_->SetCloseBtnVisible(true);
    connect(bar_, &TypeBar::CloseBtnClicked, this, &QDialog::reject);

    auto* label = new QLabel(tr("Network video streaming URL:"), this);
    box_ = new QComboBox(this);
    box_->setObjectName("UrlBox");
    box_->setEditable(true);
    // NoInsert keeps typed text out of the item list; the history grows only through saveUrlList.
    box_->setInsertPolicy(QComboBox::NoInsert);

    // Saving the stream to disk is not offered; the controls exist hidden.
    saveBox_ = new QCheckBox(tr("Save stream media data to local disk"), this);
    savePath_ = new QLineEdit(this);
    browse_ = new QPushButton(tr("Browse"), this);
    saveBox_->hide();
    savePath_->hide();
    browse_->hide();
    connect(saveBox_, &QCheckBox::toggled, this, &OpenUrlDialog::OnCheckSaveToLocal);
    connect(browse_, &QPushButton::clicked, this, &OpenUrlDialog::OnBrowseBtnClicked);

    ok_ = new QPushButton(tr("OK"), this);
    ok_->setObjectName("UrlOk");
    ok_->setStyleSheet("QPushButton{background:#ffd500;border:none;min-height:28px;min-width:90px;}"
                       "QPushButton:hover{background:#efc800;}");
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setStyleSheet("QPushButton{background:white;border:1px solid #ccc;min-height:28px;min-width:90px;}");
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);
    auto* layout = new QVBoxLayout(this);
    // The top margin leaves room for the title bar, which is not in the layout but placed by
    // resizeEvent.
    layout->setContentsMargins(24, TypeBar::kHeight + 16, 24, 20);
    layout->addWidget(label);
    layout->addWidget(box_);
    layout->addWidget(saveBox_);
    layout->addWidget(savePath_);
    layout->addWidget(browse_);
    layout->addStretch();
    layout->addLayout(buttons);

    Clear();
    getUrlList();
}

void OpenUrlDialog::getUrlList() {
    history_.clear();
    QByteArray content;
    const datafile::Result read = datafile::Read(listPath_, &content);
    // A missing file is created empty, and a failed write there is ignored; any other read failure
    // just leaves the history empty.
    if (read == datafile::Missing) writeList(listPath_, {});
    if (read == datafile::Ok) {
        for (const QString& raw : QString::fromUtf8(content).split('\n')) {
            const QString line = raw.trimmed();
            if (!line.isEmpty()) history_ << line;
        }
    }
    shown_.clear();
    // Walks from the end, so with history a to g the box lists g, f, e, d, c; an address stored
    // twice can show twice.
    for (int i = history_.size() - 1; i >= 0 && shown_.size() < kShown; --i) shown_ << history_.at(i);
    box_->clear();
    box_->addItems(shown_);
    // The last address is offered selected: typing replaces it instead of appending to it.
    if (box_->lineEdit()) box_->lineEdit()->selectAll();
}

bool OpenUrlDialog::saveUrlList() {
    const QString url = box_->currentText().trimmed();
    // Blank text or one of the five shown addresses writes nothing and still counts as success; an
    // address found only in older history is appended again.
    if (url.isEmpty() || shown_.contains(url)) return true;
    // Working on a copy means history_ changes only after the file was written.
    QStringList lines = history_;
    lines << url;
    if (!writeList(listPath_, lines)) {
        Log::Warn("Cannot write the address list %s", listPath_.toUtf8().constData());
        return false;
    }
    history_ = lines;
    return true;
}

QString OpenUrlDialog::GetRmtpUrl() {
    const QString url = box_->currentText().trimmed();
    // An address failing the scheme check is neither saved nor returned; a failed save is only
    // logged and the address is still returned.
    if (!mediasource::isStreamUrl(url)) return QString();
    saveUrlList();
    return url;
}

void OpenUrlDialog::Clear() {
    savePath_->setText(QDir::currentPath() + QDir::separator() + "rtmp.mp4");
    savePath_->setEnabled(false);
    browse_->setEnabled(false);
    // toggled fires only when the box was checked, so the two lines above disable the controls
    // directly.
    saveBox_->setChecked(false);
}

QString OpenUrlDialog::GetSavePath() const { return savePath_->text(); }

void OpenUrlDialog::OnCheckSaveToLocal(bool on) {
    savePath_->setEnabled(on);
    browse_->setEnabled(on);
    emit EnableSaveToLocal(on);
}

void OpenUrlDialog::OnBrowseBtnClicked() {
    const QString path = QFileDialog::getSaveFileName(this, tr("Please select a file to save the result"),
                                                      savePath_->text(), "Videos(*.mp4);");
    // Cancelling the file dialog gives an empty path, which keeps the previous one.
    if (!path.isEmpty()) savePath_->setText(path);
}

void OpenUrlDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(238, 238, 238));
    painter.drawRoundedRect(rect(), 3, 3);
}

void OpenUrlDialog::resizeEvent(QResizeEvent* event) {
    bar_->setGeometry(0, 0, width(), TypeBar::kHeight);
    QDialog::resizeEvent(event);
}

void OpenUrlDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return or Enter accepts at once, whichever widget has focus, the editable box included.
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
