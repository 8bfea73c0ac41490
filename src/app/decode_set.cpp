/*
 * Keeps the decoder choice as one line in a small text file and maps that line to a word ("cuda",
 * "soft" or "qsv"). ReadDecodeType fills a Choice at start-up. DecodeDialog::Edit preselects a
 * radio button from the same file, writes the picked line on OK and copies it into the Choice.
 * Both paths go through ReadLine and WordForLine, so a line that matches none of the three
 * constants leaves the Choice as it was.
 */
#include "decode_set.h"

#include "data_file.h"
#include "log.h"
#include "startup.h"
#include "typebar.h"

#include <QFileInfo>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace decodeset {

const char kHardwareLine[] = "Decode_CUDA=cuda";
const char kSoftwareLine[] = "Decode_CUDA=soft";
const char kQsvLine[] = "Decode_CUDA=qsv";

QString DefaultPath() { return appstartup::DataFolder() + "/DecodeType.txt"; }

// Keeps only the text before the first newline and trims it, so "Decode_CUDA=soft\r\n" still
// equals kSoftwareLine. An empty path, a failed EnsureFile or a failed read gives an empty string.
QString ReadLine(const QString& path) {
    if (path.isEmpty() || !appstartup::EnsureFile(path)) return QString();
    QByteArray content;
    if (datafile::Read(path, &content) != datafile::Ok) return QString();
    const int end = content.indexOf('\n');
    return QString::fromUtf8(end < 0 ? content : content.left(end)).trimmed();
}

bool WriteLine(const QString& path, const QString& line) { return datafile::Write(path, line.toUtf8()); }

QString WordForLine(const QString& line) {
    if (line == kHardwareLine) return "cuda";
    if (line == kSoftwareLine) return "soft";
    if (line == kQsvLine) return "qsv";
    return QString();
}

// Only an existing file whose first line comes back empty is rewritten as the software line. A
// line of none of the three kinds leaves *choice untouched, so the log then shows the line kept
// before.
void ReadDecodeType(const QString& path, Choice* choice) {
    if (!choice) return;
    QString line = ReadLine(path);
    if (line.isEmpty() && QFileInfo(path).isFile()) {
        line = kSoftwareLine;
        WriteLine(path, line);
    }
    const QString word = WordForLine(line);
    if (!word.isEmpty()) {
        choice->word = word;
        choice->line = line;
    }
    Log::Info("InitDecodeType: %s", choice->line.toUtf8().constData());
}

// The video plug-in takes "vda" (and "cuda", "qsv") as hardware decoding, VA-API here with
// software fallback; anything else decodes in software.
QString PlayerOptionValue(const QString& word) { return word == "soft" ? QString("soft") : QString("vda"); }

}  // namespace decodeset

DecodeDialog::DecodeDialog(QWidget* parent) : SettingsDialog(parent), path_(decodeset::DefaultPath()) {
    setObjectName("DecodeDialog");
    setFixedSize(400, 220);
    label_ = new QLabel(this);
    gpu_ = new QRadioButton(this);
    cpu_ = new QRadioButton(this);
    intel_ = new QRadioButton(this);
    intel_->hide();
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    note_->setStyleSheet("QLabel{color:#666666;}");
    content()->addWidget(label_);
    content()->addWidget(gpu_);
    content()->addWidget(cpu_);
    content()->addWidget(intel_);
    content()->addWidget(note_);
    retranslate();
}

void DecodeDialog::retranslate() {
    SettingsDialog::retranslate();
    titleBar()->SetTitleText(tr("Decode"));
    label_->setText(tr("Decoding Type:"));
    gpu_->setText(tr("GPU"));
    cpu_->setText(tr("CPU"));
    intel_->setText("Intel");
    note_->setText(tr("GPU decoding uses VA-API and falls back to the CPU for videos it cannot decode. "
                      "The choice applies to the next video opened."));
}

// An unknown or empty line checks no button and leaves line_ as it was, which is empty for a fresh
// dialog.
void DecodeDialog::readDecodeType() {
    const QString line = decodeset::ReadLine(path_);
    if (line == decodeset::kSoftwareLine) cpu_->setChecked(true);
    else if (line == decodeset::kQsvLine) intel_->setChecked(true);
    else if (line == decodeset::kHardwareLine) gpu_->setChecked(true);
    else return;
    line_ = line;
}

// With the hidden Intel button or no button checked, nothing is written. line_ changes only after
// a successful write, so DecodeLine otherwise keeps the line that was read.
void DecodeDialog::writeDecodeType() {
    QString line;
    if (gpu_->isChecked()) line = decodeset::kHardwareLine;
    else if (cpu_->isChecked()) line = decodeset::kSoftwareLine;
    else return;
    if (decodeset::WriteLine(path_, line)) line_ = line;
}

// The path must be set before readDecodeType, since the constructor points at DefaultPath. True is
// returned even when the write fails; *choice then follows the line that was read.
bool DecodeDialog::Edit(QWidget* parent, const QString& path, decodeset::Choice* choice, const Runner& runner) {
    if (!choice) return false;
    DecodeDialog dialog(parent);
    dialog.SetFilePath(path);
    dialog.readDecodeType();
    if (!Run(&dialog, runner)) return false;
    dialog.writeDecodeType();
    const QString word = decodeset::WordForLine(dialog.DecodeLine());
    if (!word.isEmpty()) {
        choice->word = word;
        choice->line = dialog.DecodeLine();
    }
    Log::Info(QStringLiteral("Decode type: ") + choice->word);
    return true;
}
