#pragma once
// The play list panel: every medium the user opened or added, with its name, its duration or
// kind, and the view mode it was last shown in. Double-click plays an entry, the delete button
// removes the selected ones, drops are offered to the window to add (without playing).
//
// The list is kept in its file (playlist_store.h): loaded once, and written after every change
// as well as by SavePlayListFile(), so a run that ends without closing the window loses nothing.
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTableWidgetItem>
#include <QVector>
#include <QWidget>

#include <functional>

#include "playlist_store.h"

class QPushButton;
class QTableWidget;

class MediaFileItem : public QTableWidgetItem {
public:
    enum MediaType : int32_t { Video = 0, Picture = 1 };

    MediaFileItem();

    void SetFileName(const QString& name);
    void SetType(MediaType type);
    void SetFilePath(const QString& path);
    void SetExTip(const QString& extip);
    void SetModelType(int model);
    void SetLayout(const QString& layout) { layout_ = layout; }

    MediaType Type() const { return type_; }
    QString FileName() const { return name_; }
    QString FilePath() const { return path_; }
    QString ExTip() const { return extip_; }
    int ModelType() const { return model_; }
    // The medium's layout text (mediaLayout_toText), empty when it describes none.
    QString Layout() const { return layout_; }

private:
    MediaType type_ = Video;
    QString name_;
    QString path_;
    QString extip_;
    int model_ = -1;
    QString layout_;
};

class Play_List : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNameColumn = 2;

    explicit Play_List(QWidget* parent = nullptr);

    // Sets the list file; only a name ending in ".plist" (any case) is taken.
    void SetFilePath(const QString& path);
    QString FilePath() const { return filePath_; }

    // The window's "ready to open" gate: a double-click takes it before making its row current,
    // and gives it back when the entry's file is gone. Without a gate every double-click passes.
    void SetReadyGate(std::function<bool()> take, std::function<void()> giveBack);

    // Loads the list. A file that cannot be read or parsed is moved aside (".bak") and a fresh
    // empty list is written; a missing file is created empty. False when nothing was loaded.
    bool LoadPlayListFile();
    // Writes an empty list (an existing file is moved aside first when it was not ours).
    bool CreatePlayListFile();
    // Writes the list; a failure shows a notice once and returns false.
    bool SavePlayListFile();
    // Turns writing after every change on or off (on by default).
    void SetSaveOnChange(bool on) { saveOnChange_ = on; }

    // Adds a medium (see EntryName/EntryExtip); an entry with the same path is not duplicated,
    // only made current when makeCurrent is set. durationMs -1 marks a stream.
    void AddFile(const QString& path, bool isPicture, long long durationMs, bool makeCurrent);
    // Adds files chosen with the add button or dropped on the panel, without playing them:
    // check(path, isPicture) says which are supported (others are skipped silently); a movie's
    // duration is read from the file.
    void AddFilesQuietly(const QStringList& paths, const std::function<bool(const QString&, bool&)>& check);
    void CreateItem(MediaFileItem::MediaType type, const QString& name, const QString& path,
                    const QString& extip, int model, bool makeCurrent, const QString& layout = QString());

    int FindItem(const QString& path) const;
    void DeleteByPath(const QString& path);
    bool IsEmpty() const;
    bool IsCurrentRTMP() const;
    int CurrentRow() const { return currentRow_; }
    int Count() const;
    MediaFileItem* ItemAt(int row) const;
    QVector<PlayListEntry> Entries() const;

    void SetCurrentPlaying();
    void ClearPlayingStatus();
    // Remembers the view mode a medium is shown in, for its entry now or when added later.
    void UpdateModelType(const QString& path, int viewMode);

    QTableWidget* table() const { return table_; }
    QPushButton* addButton() const { return addBtn_; }
    QPushButton* deleteButton() const { return deleteBtn_; }

signals:
    void AddBtnClicked();
    void StopPlay();
    void StartPlay(QString path, int model);
    void AddFiles(const QStringList& paths);
    void itemEmpty();

public slots:
    void OnRowDoubleClicked(QTableWidgetItem* item);
    void DeleteItem();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void changed();
    void retranslate();
    bool writeEntries(const QVector<PlayListEntry>& entries);

    QTableWidget* table_;
    QPushButton* addBtn_;
    QPushButton* deleteBtn_;
    QString filePath_;
    int currentRow_ = -1;
    QVector<QPair<QString, int>> pendingModels_;
    std::function<bool()> takeReady_;
    std::function<void()> giveBackReady_;
    bool saveOnChange_ = true;
    bool loading_ = false;
    bool saveBlocked_ = false;   // the file on disk could not be moved aside; never overwrite it
    bool saveFailureShown_ = false;
    bool notRegular_ = false;    // a FIFO, device or folder has the list's name: left alone, quietly
};
