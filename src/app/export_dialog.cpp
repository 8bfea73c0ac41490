/*
 * A frameless, rounded dialog that gathers export settings and later shows the running export's
 * progress. The caller gives it the mode, the source path and the list from exportargs::Build.
 * isMovie then picks either the resolution list with bit rate or the typed picture size, and
 * applyModeLayout sizes the window to match. OK checks the path and fields before accepting, and
 * FinalArgs then merges the fields into the list. ShowProgress sets exporting_, which turns the
 * buttons into Cancel (CancelRequested) and Hide and makes closing only hide the window.
 */
#include "export_dialog.h"

#include "log.h"
#include "shell_notice.h"
#include "typebar.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QVBoxLayout>

#include <sys/stat.h>

// Only the text colour tells valid from invalid; both width styles keep the same grey border.
const char* ExportDialog::kNormalWidthStyle = "QLineEdit{color: #333333;border:1px solid #888888;}";
const char* ExportDialog::kErrorWidthStyle = "QLineEdit{color: #ee0000;border:1px solid #888888;}";
const char* ExportDialog::kNormalBitrateStyle = "QLineEdit{color: #333333;border:1px solid #b6b6b6;}";
const char* ExportDialog::kErrorBitrateStyle = "QLineEdit{color: #ee0000;border:1px solid #999999;}";

ExportDialog::ExportDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("ExportDialog");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setMaximumSize(520, 600);
    setStyleSheet("QLabel{color:#e0e0e0;} QLabel#TypeBarTitle{color:#ffffff;}");

    typeBar_ = new TypeBar(this);
    typeBar_->SetCloseBtnVisible(true);

    settings_ = new QWidget(this);
    settings_->setObjectName("ExportSettings");
    auto* grid = new QGridLayout(settings_);
    grid->setContentsMargins(30, 10, 30, 10);

    resolutionLabel_ = new QLabel(settings_);
    resolution_ = new QComboBox(settings_);
    resolution_->setObjectName("ResolutionBox");
    // Filled from Resolutions so that PreselectResolution's index points at the same item.
    resolution_->addItems(exportargs::Resolutions());
    width_ = new QLineEdit(settings_);
    times_ = new QLabel(settings_);
    height_ = new QLineEdit(settings_);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(resolution_, 1);
    sizeRow->addWidget(width_, 1);
    sizeRow->addWidget(times_);
    sizeRow->addWidget(height_, 1);
    grid->addWidget(resolutionLabel_, 0, 0);
    grid->addLayout(sizeRow, 0, 1, 1, 3);

    pathLabel_ = new QLabel(settings_);
    path_ = new QLineEdit(settings_);
    browseBtn_ = new QPushButton(settings_);
    grid->addWidget(pathLabel_, 1, 0);
    grid->addWidget(path_, 1, 1, 1, 2);
    grid->addWidget(browseBtn_, 1, 3);

    bitrateLabel_ = new QLabel(settings_);
    bitrate_ = new QLineEdit(settings_);
    mbps_ = new QLabel("Mbps", settings_);
    bitrateRange_ = new QLabel("(5-100 Mbps)", settings_);
    grid->addWidget(bitrateLabel_, 2, 0);
    grid->addWidget(bitrate_, 2, 1);
    grid->addWidget(mbps_, 2, 2);
    grid->addWidget(bitrateRange_, 2, 3);

    formatLabel_ = new QLabel(settings_);
    format_ = new QComboBox(settings_);
    format_->setObjectName("FormatBox");
    format_->addItem("H.264");
    grid->addWidget(formatLabel_, 3, 0);
    grid->addWidget(format_, 3, 1, 1, 3);

    // These are placeholders until setExportArg writes the source width and its half.
    width_->setText(tr("Default"));
    height_->setText(tr("Default"));
    // This matches the bit rate that Build puts in the list.
    bitrate_->setText("20");
    width_->setStyleSheet(kNormalWidthStyle);
    bitrate_->setStyleSheet(kNormalBitrateStyle);

    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->hide();

    startBtn_ = new QPushButton(this);
    startBtn_->setObjectName("ExportStartBtn");
    // As the default button, it makes Return in a field run the checks in OnStartBtnClicked.
    startBtn_->setDefault(true);
    cancelBtn_ = new QPushButton(this);
    cancelBtn_->setObjectName("ExportCancelBtn");
    startBtn_->setStyleSheet("QPushButton{background:#ffd500;color:#333333;min-width:90px;min-height:28px;}"
                             "QPushButton:hover{background:#efc800;}");
    cancelBtn_->setStyleSheet("QPushButton{background:#ffffff;color:#333333;min-width:90px;min-height:28px;}");
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 0, 20, 16);
    buttons->addStretch(1);
    buttons->addWidget(startBtn_);
    buttons->addWidget(cancelBtn_);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(typeBar_);
    layout->addWidget(settings_, 1);
    auto* progressRow = new QHBoxLayout;
    progressRow->setContentsMargins(30, 10, 30, 10);
    progressRow->addWidget(progress_);
    layout->addLayout(progressRow);
    layout->addLayout(buttons);

    // The title bar's close button means the same as "Cancel" (or "Hide" while exporting).
    connect(typeBar_, &TypeBar::CloseBtnClicked, this, &ExportDialog::OnCancelBtnClicked);
    connect(startBtn_, &QPushButton::clicked, this, &ExportDialog::OnStartBtnClicked);
    connect(cancelBtn_, &QPushButton::clicked, this, &ExportDialog::OnCancelBtnClicked);
    connect(browseBtn_, &QPushButton::clicked, this, &ExportDialog::OnBrowseBtnClicked);
    retranslate();
    // Sizes the window for the initial mode_, a movie, before any list arrives.
    applyModeLayout();
}

// The title and button texts depend on exporting_, so ShowProgress calls this again after
// switching.
void ExportDialog::retranslate() {
    if (!exporting_) {
        typeBar_->SetTitleText(tr("Export"));
        startBtn_->setText(tr("OK"));
        cancelBtn_->setText(tr("Cancel"));
    } else {
        typeBar_->SetTitleText(GetExportingFileName() + " " + tr("is exporting"));
        startBtn_->setText(tr("Cancel"));
        cancelBtn_->setText(tr("Hide"));
    }
    resolutionLabel_->setText(tr("Resolution"));
    times_->setText(QString::fromUtf8(" \u00d7"));
    pathLabel_->setText(tr("Exp Path"));
    pathLabel_->setToolTip(tr("The folder and name of the exported file"));
    path_->setToolTip(pathLabel_->toolTip());
    browseBtn_->setText(tr("Browse"));
    bitrateLabel_->setText(tr("Bitrate"));
    formatLabel_->setText(tr("Format"));
}

void ExportDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
}

// A full list wins over mode_: a kind entry of "image" makes a picture whatever mode was set.
// Without a full list, the mode decides.
bool ExportDialog::isMovie() const {
    return args_.size() == exportargs::ARG_COUNT ? args_[exportargs::ARG_KIND] != "image"
                                                 : exportargs::IsMovieMode(mode_);
}

// Without the source width entry this returns 0, and then no typed width passes WidthValid.
int ExportDialog::sourceWidth() const {
    return args_.size() > exportargs::ARG_SOURCE_WIDTH ? args_[exportargs::ARG_SOURCE_WIDTH].toInt() : 0;
}

// The window is 520 wide, and 220, 340 or 300 high for the progress view, movies and pictures
// respectively.
void ExportDialog::applyModeLayout() {
    if (exporting_) {
        setFixedSize(520, 220);
        return;
    }
    const bool movie = isMovie();
    resolution_->setVisible(movie);
    width_->setVisible(!movie);
    times_->setVisible(!movie);
    height_->setVisible(!movie);
    for (QWidget* w : std::initializer_list<QWidget*>{bitrateLabel_, bitrate_, mbps_, bitrateRange_, formatLabel_,
                                                      format_})
        w->setVisible(movie);
    bitrate_->setEnabled(movie);
    format_->setEnabled(movie);
    if (movie) setFixedSize(520, 340);
    else setFixedSize(520, 300);
}

void ExportDialog::SetExportMode(int mode) {
    mode_ = mode;
    applyModeLayout();
}

void ExportDialog::SetFilePath(const QString& sourcePath) {
    sourcePath_ = sourcePath;
    path_->setText(QDir::toNativeSeparators(exportargs::OutputPathFor(sourcePath)));
}

// A list of the wrong length is still stored, so FinalArgs returns it untouched, but no field is
// filled and no handler is connected.
void ExportDialog::setExportArg(const QStringList& args) {
    args_ = args;
    if (args_.size() != exportargs::ARG_COUNT) {
        Log::Error(QString("Export: argument list of %1 entries").arg(args_.size()));
        return;
    }
    width_->setText(args_[exportargs::ARG_SOURCE_WIDTH]);
    height_->setText(args_[exportargs::ARG_SOURCE_HALF]);
    if (isMovie()) resolution_->setCurrentIndex(exportargs::PreselectResolution(sourceWidth()));
    applyModeLayout();
    // Only what the user types is answered; the partner field is then set without echo.
    connect(width_, &QLineEdit::textEdited, this, &ExportDialog::OnWidthChanged, Qt::UniqueConnection);
    connect(height_, &QLineEdit::textEdited, this, &ExportDialog::OnHeightChanged, Qt::UniqueConnection);
    // Qt::UniqueConnection keeps repeated setExportArg calls from connecting twice. Unlike the
    // size fields, the bit rate answers every change, including changes made by setText.
    connect(bitrate_, &QLineEdit::textChanged, this, &ExportDialog::OnbitrateChanged, Qt::UniqueConnection);
}

// Typing "3000" sets the height to "1500"; text that is not a number empties the height.
void ExportDialog::OnWidthChanged(const QString& text) {
    width_->setStyleSheet(exportargs::WidthValid(text, sourceWidth()) ? kNormalWidthStyle : kErrorWidthStyle);
    height_->setText(exportargs::HalfOf(text));
}

// The doubled width is checked again: a height of "360.5" gives "721", which is odd, so the width
// turns red.
void ExportDialog::OnHeightChanged(const QString& text) {
    width_->setText(exportargs::DoubleOf(text));
    width_->setStyleSheet(exportargs::WidthValid(width_->text(), sourceWidth()) ? kNormalWidthStyle
                                                                                : kErrorWidthStyle);
}

void ExportDialog::OnbitrateChanged(const QString& text) {
    bitrate_->setStyleSheet(exportargs::BitrateValid(text) ? kNormalBitrateStyle : kErrorBitrateStyle);
}

// A relative entry is resolved against the source's folder: source "/v/a.mp4" with "out/../b.mp4"
// gives "/v/b.mp4".
QString ExportDialog::OutputPath() const {
    const QString text = QDir::fromNativeSeparators(path_->text().trimmed());
    if (text.isEmpty()) return QString();
    if (QDir::isAbsolutePath(text)) return QDir::cleanPath(text);
    return QDir::cleanPath(QFileInfo(sourcePath_).absolutePath() + "/" + text);
}

QString ExportDialog::GetExportingFileName() const { return QFileInfo(sourcePath_).fileName(); }

QString ExportDialog::GetNewFileName() const { return QFileInfo(OutputPath()).fileName(); }

// For pictures, the bit rate keeps the list's own entry; for movies, the typed Mbps text goes in
// unconverted.
QStringList ExportDialog::FinalArgs() const {
    QStringList args = args_;
    if (args.size() != exportargs::ARG_COUNT) return args;
    args[exportargs::ARG_OUTPUT] = OutputPath();
    if (isMovie()) {
        const QString item = resolution_->currentText();
        args[exportargs::ARG_WIDTH] = exportargs::ResolutionWidth(item);
        args[exportargs::ARG_HEIGHT] = exportargs::ResolutionHeight(item);
        args[exportargs::ARG_BITRATE] = bitrate_->text().trimmed();
    } else {
        args[exportargs::ARG_WIDTH] = width_->text().trimmed();
        args[exportargs::ARG_HEIGHT] = height_->text().trimmed();
    }
    return args;
}

// Compares device and inode, so two spellings of one path, or a link and its target, count as the
// same file.
bool ExportDialog::SameFile(const QString& a, const QString& b) {
    struct stat sa, sb;
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
    if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// While exporting, this button reads "Cancel" and only asks for the job to stop. Otherwise the
// checks run in order. An empty path closes the dialog, and bad fields are marked red while the
// dialog stays open. Then a folder or special target, the source itself and a missing folder are
// each refused, and an existing file needs confirmation before accept.
void ExportDialog::OnStartBtnClicked() {
    if (exporting_) {
        Log::Info("Export: cancelled by the user");
        emit CancelRequested();
        return;
    }
    const QString output = OutputPath();
    if (output.isEmpty()) {
        shellnotice::Show(this, tr("The save path is empty, exporting aborted!"));
        reject();
        return;
    }
    // Movies take their size from the resolution list; only a picture's typed size is checked.
    const bool sizeOk = isMovie() || exportargs::WidthValid(width_->text(), sourceWidth());
    const bool bitrateOk = !isMovie() || exportargs::BitrateValid(bitrate_->text());
    if (!sizeOk || !bitrateOk) {
        if (!sizeOk) width_->setStyleSheet(kErrorWidthStyle);
        if (!bitrateOk) bitrate_->setStyleSheet(kErrorBitrateStyle);
        return;
    }
    const QFileInfo out(output);
    if (out.fileName().isEmpty() || (out.exists() && !out.isFile())) {
        shellnotice::Show(this, tr("%1 cannot be written: it is a folder or a special file.").arg(output));
        return;
    }
    // The string test still catches the source when stat cannot reach it; SameFile adds links and
    // other spellings.
    if (output == QDir::cleanPath(QDir::fromNativeSeparators(sourcePath_)) || SameFile(output, sourcePath_)) {
        shellnotice::Show(this, tr("The exported file cannot replace the file being exported. Please choose another name."));
        return;
    }
    if (!QFileInfo(out.absolutePath()).isDir()) {
        shellnotice::Show(this, tr("The folder %1 does not exist.").arg(QDir::toNativeSeparators(out.absolutePath())));
        return;
    }
    if (out.exists() &&
        !shellnotice::Ask(this, tr("%1 already exists. Do you want to replace it?").arg(out.fileName()),
                          tr("Replace"), tr("Cancel")))
        return;
    // The field now shows the resolved absolute path that FinalArgs will use.
    path_->setText(QDir::toNativeSeparators(output));
    accept();
}

void ExportDialog::OnCancelBtnClicked() {
    // During an export, or when the dialog is not modal, Cancel and the title bar's close button
    // only hide it.
    if (exporting_ || !isModal()) {
        hide();  // "Hide": the export goes on
        return;
    }
    reject();
}

void ExportDialog::OnBrowseBtnClicked() {
    // Browsing starts in the folder of the current output.
    const QString start = QFileInfo(OutputPath()).absolutePath();
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Please select the folder to save the result"),
                                                             start, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return;
    // The chosen folder gets the source's name with "_360" added, replacing any name typed
    // earlier.
    path_->setText(QDir::toNativeSeparators(exportargs::OutputPathIn(folder, sourcePath_)));
    cancelBtn_->setEnabled(true);
}

// exporting_ must be set before retranslate and applyModeLayout, so they switch to the progress
// texts and the 520 x 220 size.
void ExportDialog::ShowProgress() {
    exporting_ = true;
    settings_->hide();
    progress_->setValue(0);
    progress_->show();
    retranslate();
    setMinimumSize(0, 0);
    applyModeLayout();
    // Window modality blocks the parent window while the progress is shown.
    setWindowModality(Qt::WindowModal);
    show();
    // The field that had the focus is gone with the settings; Return now means "Cancel", never
    // "Hide", wherever the focus chain would have gone next.
    startBtn_->setFocus(Qt::OtherFocusReason);
}

// Values are clamped, so -5 shows 0, but exactly 100 is ignored and the bar keeps its last value.
void ExportDialog::OnUpdateProgress(int percent) {
    Log::Debug("Export: progress %d", percent);
    if (percent != 100) progress_->setValue(qBound(0, percent, 100));
}

// Paints the dark rounded background that the frameless window shows.
void ExportDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#212121"));
    painter.drawRoundedRect(rect(), 3, 3);
}

// The mask is rebuilt on each resize because the size changes with the mode and the progress view.
// It cuts off the corners outside the rounded rectangle.
void ExportDialog::resizeEvent(QResizeEvent* event) {
    QPainterPath path;
    path.addRoundedRect(rect(), 3, 3);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
    QDialog::resizeEvent(event);
}

// While exporting, a close request only hides the dialog; ignoring the event keeps the dialog and
// its progress alive.
void ExportDialog::closeEvent(QCloseEvent* event) {
    if (exporting_) {
        hide();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
