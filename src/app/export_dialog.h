#pragma once
// The export dialog: output path, resolution (movies) or size (pictures) and bit rate, checked
// while typing; then, while the job runs, its progress with "Cancel" (stops the job) and "Hide"
// (the export goes on without the window). The job itself is run by ExportFlow.
#include <QDialog>
#include <QStringList>

#include "export_args.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class TypeBar;

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExportDialog(QWidget* parent = nullptr);

    void SetExportMode(int mode);
    int GetExportMode() const { return mode_; }
    // Keeps the source and proposes the output beside it ("_360" before the last ".").
    void SetFilePath(const QString& sourcePath);
    // Takes the ten-entry list: fills the size fields and preselects the resolution.
    void setExportArg(const QStringList& args);
    // The list as it is to be exported: output, size and bit rate taken from the fields.
    QStringList FinalArgs() const;
    // The path field as an absolute path with "/" separators (relative to the source's folder).
    QString OutputPath() const;
    QString SourcePath() const { return sourcePath_; }
    QString GetExportingFileName() const;
    QString GetNewFileName() const;

    // Switches to the progress view (Cancel stops, Hide hides) and shows the dialog.
    void ShowProgress();
    bool IsExporting() const { return exporting_; }

    // True when both files are the same file (also through links); false if either is missing.
    static bool SameFile(const QString& a, const QString& b);

    QComboBox* resolutionBox() const { return resolution_; }
    QLineEdit* widthField() const { return width_; }
    QLineEdit* heightField() const { return height_; }
    QLineEdit* pathField() const { return path_; }
    QLineEdit* bitrateField() const { return bitrate_; }
    QComboBox* formatBox() const { return format_; }
    QProgressBar* progressBar() const { return progress_; }
    QPushButton* startButton() const { return startBtn_; }
    QPushButton* cancelButton() const { return cancelBtn_; }
    TypeBar* titleBar() const { return typeBar_; }

    static const char* kNormalWidthStyle;
    static const char* kErrorWidthStyle;
    static const char* kNormalBitrateStyle;
    static const char* kErrorBitrateStyle;

signals:
    // The user asked to stop the running export.
    void CancelRequested();

public slots:
    void OnStartBtnClicked();
    void OnCancelBtnClicked();
    void OnBrowseBtnClicked();
    void OnWidthChanged(const QString& text);
    void OnHeightChanged(const QString& text);
    void OnbitrateChanged(const QString& text);
    void OnUpdateProgress(int percent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void applyModeLayout();
    bool isMovie() const;
    int sourceWidth() const;

    int mode_ = exportargs::MODE_MOVIE_FLAT;
    QStringList args_;
    QString sourcePath_;
    bool exporting_ = false;

    TypeBar* typeBar_;
    QWidget* settings_;
    QLabel* resolutionLabel_;
    QComboBox* resolution_;
    QLineEdit* width_;
    QLabel* times_;
    QLineEdit* height_;
    QLabel* pathLabel_;
    QLineEdit* path_;
    QPushButton* browseBtn_;
    QLabel* bitrateLabel_;
    QLineEdit* bitrate_;
    QLabel* mbps_;
    QLabel* bitrateRange_;
    QLabel* formatLabel_;
    QComboBox* format_;
    QProgressBar* progress_;
    QPushButton* startBtn_;
    QPushButton* cancelBtn_;
};
