#pragma once
// The decoder choice, kept as one line in "DecodeType.txt": "Decode_CUDA=cuda" for hardware
// decoding (here VA-API, which falls back to software decoding for what it cannot decode),
// "Decode_CUDA=soft" for software decoding. "Decode_CUDA=qsv", written by other builds, is
// read and kept but never offered.
#include <QString>

#include "settings_dialog.h"

class QLabel;
class QRadioButton;

namespace decodeset {

extern const char kHardwareLine[];  // "Decode_CUDA=cuda"
extern const char kSoftwareLine[];  // "Decode_CUDA=soft"
extern const char kQsvLine[];       // "Decode_CUDA=qsv"

// "DecodeType.txt" in the data folder.
QString DefaultPath();
// The first line of the file (created when missing), or empty.
QString ReadLine(const QString& path);
bool WriteLine(const QString& path, const QString& line);

struct Choice {
    QString word = "cuda";  // "cuda", "qsv" or "soft"; "cuda" before any file is read
    QString line;           // the file's line last read or written
};
// Start-up: reads the file into *choice; an empty file becomes "Decode_CUDA=soft".
void ReadDecodeType(const QString& path, Choice* choice);
// The word for a line, or empty for a line that is none of the three.
QString WordForLine(const QString& line);
// The value of the player option "vexa_hw_decoder" for a word: "vda" for hardware (the video
// plug-in's name for it: VA-API with software fallback), "soft" for software.
QString PlayerOptionValue(const QString& word);

}  // namespace decodeset

class DecodeDialog : public SettingsDialog {
    Q_OBJECT
public:
    explicit DecodeDialog(QWidget* parent = nullptr);

    void SetFilePath(const QString& path) { path_ = path; }
    // Selects the choice of the file's line; other lines change nothing.
    void readDecodeType();
    // Writes the selected choice (nothing when the hidden Intel choice is selected).
    void writeDecodeType();
    QString DecodeLine() const { return line_; }

    // Opens the dialog: on OK writes the file and updates *choice (true); Cancel changes nothing.
    static bool Edit(QWidget* parent, const QString& path, decodeset::Choice* choice, const Runner& runner = {});

    QRadioButton* gpuChoice() const { return gpu_; }
    QRadioButton* cpuChoice() const { return cpu_; }
    QRadioButton* intelChoice() const { return intel_; }

protected:
    void retranslate() override;

private:
    QString path_;
    QString line_;
    QLabel* label_;
    QLabel* note_;
    QRadioButton* gpu_;
    QRadioButton* cpu_;
    QRadioButton* intel_;
};
