#pragma once
// The dialog that asks for a network stream address and keeps the last ones in url_list.txt.
#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class TypeBar;

class OpenUrlDialog : public QDialog {
    Q_OBJECT
public:
    // listPath: the history file (url_list.txt in the data folder).
    explicit OpenUrlDialog(const QString& listPath, QWidget* parent = nullptr);

    // Reads the history; the box shows the last five addresses, newest first.
    void getUrlList();
    // Appends the current address unless it is one of the five shown. The file is rewritten
    // atomically and readable by its owner only (addresses may carry passwords).
    bool saveUrlList();
    // The entered address, trimmed; empty unless its scheme is rtmp, rtsp, http or https.
    // A valid address is saved to the history first.
    QString GetRmtpUrl();
    void Clear();
    bool IsEnableSaveToLocal() const { return false; }
    QString GetSavePath() const;

    QComboBox* urlBox() const { return box_; }
    const QStringList& history() const { return history_; }
    QPushButton* okButton() const { return ok_; }

signals:
    void EnableSaveToLocal(bool on);

public slots:
    void OnCheckSaveToLocal(bool on);
    void OnBrowseBtnClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString listPath_;
    QStringList history_;
    QStringList shown_;
    TypeBar* bar_;
    QComboBox* box_;
    QCheckBox* saveBox_;
    QLineEdit* savePath_;
    QPushButton* browse_;
    QPushButton* ok_;
    QPushButton* cancel_;
};
