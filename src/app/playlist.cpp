/*
 * A side panel that shows a table of media entries and keeps them in a play list file through
 * playliststore. In each row, column 1 holds the icon, kNameColumn holds a MediaFileItem with the
 * entry's type, path, extra tip, model and layout, and column 3 holds grey right-aligned text;
 * currentRow_ marks the playing row, which SetCurrentPlaying paints yellow. Every row added or
 * removed calls changed(), which writes the whole list unless loading is under way or writes are
 * blocked; saveBlocked_ and notRegular_ stop writes over a file that could not be loaded. Double
 * clicks emit StartPlay, Delete and the button remove the selected rows, and drops emit AddFiles
 * for the window to check.
 */
#include "playlist.h"

#include "log.h"
#include "plain_text.h"
#include "shell_notice.h"

#include <QBrush>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QColor kGrey(102, 102, 102);
const QColor kWhite(255, 255, 255);
// Text colour of the current row; kWhite and kGrey are the colours of the other rows.
const QColor kYellow(255, 232, 7);
const char kPlayingIcon[] = ":/images/4K/play_hover.png";
}  // namespace

// The UserType type marks name cells; flags allow selection but not editing.
MediaFileItem::MediaFileItem() : QTableWidgetItem(QTableWidgetItem::UserType) {
    setForeground(QBrush(kWhite));
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

void MediaFileItem::SetFileName(const QString& name) {
    name_ = name;
    setText(name);
    setToolTip(plaintext::ToolTip(name));
}

void MediaFileItem::SetType(MediaType type) { type_ = type; }
void MediaFileItem::SetFilePath(const QString& path) { path_ = path; }
void MediaFileItem::SetExTip(const QString& extip) { extip_ = extip; }
void MediaFileItem::SetModelType(int model) { model_ = model; }

Play_List::Play_List(QWidget* parent) : QWidget(parent) {
    setObjectName("Play_List");
    setFixedWidth(300);
    setWindowOpacity(0.85);
    setAcceptDrops(true);

    // Six columns: column 4 is zero wide and the stretched last column takes whatever width
    // remains.
    table_ = new QTableWidget(0, 6, this);
    table_->setObjectName("PlayListTable");
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSortingEnabled(false);
    table_->setShowGrid(false);
    // Delete removes the selected entries, as the help document says.
    auto* deleteKey = new QShortcut(QKeySequence::Delete, table_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(deleteKey, &QShortcut::activated, this, &Play_List::DeleteItem);
    // The table refuses drops itself, so drags over it go to this panel's own drag and drop
    // handlers.
    table_->setAcceptDrops(false);
    // The header's own smallest section (about 30 pixels) would widen the first two columns
    // and push the right column's duration out of the panel.
    table_->horizontalHeader()->setMinimumSectionSize(0);
    table_->setColumnWidth(0, 10);
    table_->setColumnWidth(1, 15);
    table_->setColumnWidth(2, 195);
    table_->setColumnWidth(3, 75);
    table_->setColumnWidth(4, 0);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setStyleSheet("QTableWidget{background:#1e1e1e;border:none;}");

    addBtn_ = new QPushButton(this);
    addBtn_->setObjectName("PlayListAddBtn");
    deleteBtn_ = new QPushButton(this);
    deleteBtn_->setObjectName("PlayListDeleteBtn");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addBtn_);
    buttons->addWidget(deleteBtn_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);

    connect(addBtn_, &QPushButton::clicked, this, &Play_List::AddBtnClicked);
    connect(deleteBtn_, &QPushButton::clicked, this, &Play_List::DeleteItem);
    connect(table_, &QTableWidget::itemDoubleClicked, this, &Play_List::OnRowDoubleClicked);
    // Texts are set once here and again on every LanguageChange.
    retranslate();
}

void Play_List::retranslate() {
    addBtn_->setText(tr("Add"));
    addBtn_->setToolTip(tr("Add files to the play list"));
    deleteBtn_->setText(tr("Delete"));
    deleteBtn_->setToolTip(tr("Delete the selected entries"));
}

void Play_List::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void Play_List::SetFilePath(const QString& path) {
    // Paths IsPlistPath rejects are ignored and the previous path stays; while it is empty, every
    // file operation here does nothing.
    if (playliststore::IsPlistPath(path)) filePath_ = path;
}

// take says whether a double-clicked row may become current; giveBack is called when that row's
// file turns out to be missing. An unset take counts as always granted.
void Play_List::SetReadyGate(std::function<bool()> take, std::function<void()> giveBack) {
    takeReady_ = std::move(take);
    giveBackReady_ = std::move(giveBack);
}

// Returns true only on LOAD_OK. An unreadable file shows a notice first, and every result other
// than OK or not-regular ends in CreatePlayListFile.
bool Play_List::LoadPlayListFile() {
    if (!playliststore::IsPlistPath(filePath_)) return false;
    QVector<PlayListEntry> entries;
    const playliststore::LoadResult result = playliststore::Load(filePath_, &entries);
    if (result == playliststore::LOAD_OK) {
        // loading_ keeps changed() from writing the file back once per loaded row; type 0 becomes
        // Video and every other value Picture.
        loading_ = true;
        table_->setRowCount(0);
        currentRow_ = -1;
        for (const PlayListEntry& e : entries)
            CreateItem(e.type == 0 ? MediaFileItem::Video : MediaFileItem::Picture, e.name, e.path, e.extip,
                       e.model, false, e.layout);
        loading_ = false;
        Log::Info(QString("Play list: %1 entries from %2").arg(entries.size()).arg(filePath_));
        return true;
    }
    if (result == playliststore::LOAD_NOT_REGULAR) {
        // Not ours to move or replace: the list lives in memory for this run (the log says why
        // once; a notice at every change or at closing would only stand in the way).
        saveBlocked_ = true;
        notRegular_ = true;
        return false;
    }
    if (result == playliststore::LOAD_UNREADABLE)
        shellnotice::Show(parentWidget(),
                          tr("Failed to create play list file. Please check that you have the required access rights."),
                          shellnotice::Buttons::None);
    CreatePlayListFile();
    return false;
}

// An existing file is moved aside first; if KeepAside returns an empty string, writes stay blocked
// instead of overwriting it. Success clears saveBlocked_ and writes an empty list, while
// notRegular_ is left as it was.
bool Play_List::CreatePlayListFile() {
    if (!playliststore::IsPlistPath(filePath_)) return false;
    // Whatever is there was not loaded: keep it rather than write over it.
    if (QFileInfo::exists(filePath_) && playliststore::KeepAside(filePath_).isEmpty()) {
        saveBlocked_ = true;
        return false;
    }
    saveBlocked_ = false;
    if (!playliststore::Save(filePath_, {})) {
        shellnotice::Show(parentWidget(),
                          tr("Failed to create play list file. Please check that you have the required access rights."),
                          shellnotice::Buttons::None);
        return false;
    }
    return true;
}

// The single gate for every write: a not-regular file fails silently, a blocked one logs an error.
bool Play_List::writeEntries(const QVector<PlayListEntry>& entries) {
    if (!playliststore::IsPlistPath(filePath_)) return false;
    if (notRegular_) return false;
    if (saveBlocked_) {
        Log::Error(QString("Play list: %1 holds a list that could not be read; not writing over it").arg(filePath_));
        return false;
    }
    return playliststore::Save(filePath_, entries);
}

// An explicit save shows a notice on each failure except the not-regular case, and sets
// saveFailureShown_ so that changed() adds no second notice.
bool Play_List::SavePlayListFile() {
    if (!playliststore::IsPlistPath(filePath_)) return false;
    if (writeEntries(Entries())) return true;
    if (notRegular_) return false;
    shellnotice::Show(parentWidget(),
                      tr("Failed to open play list file. Please check that you have the required access rights."),
                      shellnotice::Buttons::None);
    saveFailureShown_ = true;
    return false;
}

void Play_List::changed() {
    // Automatic save after each edit, skipped while loading, when saveOnChange_ is off or when
    // there is no path.
    if (loading_ || !saveOnChange_ || filePath_.isEmpty()) return;
    if (writeEntries(Entries())) return;
    if (saveFailureShown_ || notRegular_) return;  // one notice per run is enough
    saveFailureShown_ = true;
    shellnotice::Show(parentWidget(),
                      tr("Failed to open play list file. Please check that you have the required access rights."),
                      shellnotice::Buttons::None);
}

int Play_List::Count() const { return table_->rowCount(); }

// Null when the cell is missing or is not a MediaFileItem; callers skip such rows.
MediaFileItem* Play_List::ItemAt(int row) const {
    return dynamic_cast<MediaFileItem*>(table_->item(row, kNameColumn));
}

// Entries come out in row order, read from the name cells.
QVector<PlayListEntry> Play_List::Entries() const {
    QVector<PlayListEntry> entries;
    for (int row = 0; row < table_->rowCount(); ++row) {
        const MediaFileItem* item = ItemAt(row);
        if (!item) continue;
        PlayListEntry e;
        e.type = item->Type();
        e.name = item->FileName();
        e.path = item->FilePath();
        e.extip = item->ExTip();
        e.model = item->ModelType();
        e.layout = item->Layout();
        entries.push_back(e);
    }
    return entries;
}

void Play_List::AddFile(const QString& path, bool isPicture, long long durationMs, bool makeCurrent) {
    const int existing = FindItem(path);
    // A path already listed, by exact string match, is not added again; it can only be made
    // current.
    if (existing >= 0) {
        if (makeCurrent) {
            currentRow_ = existing;
            SetCurrentPlaying();
        }
        return;
    }
    int model = -1;
    // A view mode recorded by UpdateModelType before this path was listed is used once and
    // removed; otherwise the model is -1.
    for (int i = 0; i < pendingModels_.size(); ++i) {
        if (pendingModels_[i].first == path) {
            model = pendingModels_[i].second;
            pendingModels_.remove(i);
            break;
        }
    }
    CreateItem(isPicture ? MediaFileItem::Picture : MediaFileItem::Video, playliststore::EntryName(path), path,
               playliststore::EntryExtip(path, isPicture, durationMs), model, makeCurrent,
               playliststore::EntryLayout(path));
}

void Play_List::AddFilesQuietly(const QStringList& paths, const std::function<bool(const QString&, bool&)>& check) {
    for (const QString& path : paths) {
        bool isPicture = false;
        // Without a check function every path is skipped; the check also sets isPicture. Pictures
        // get duration 0, videos are probed, and no added row becomes current.
        if (!check || !check(path, isPicture)) {
            Log::Debug(QStringLiteral("Play list: skipping unsupported ") + path);
            continue;
        }
        AddFile(path, isPicture, isPicture ? 0 : playliststore::ProbeDurationMs(path), false);
    }
}

void Play_List::CreateItem(MediaFileItem::MediaType type, const QString& name, const QString& path,
                           const QString& extip, int model, bool makeCurrent, const QString& layout) {
    auto* item = new MediaFileItem;
    item->SetType(type);
    item->SetFileName(name);
    item->SetFilePath(path);
    item->SetExTip(extip);
    item->SetModelType(model);
    item->SetLayout(layout);
    auto* icon = new QTableWidgetItem;
    icon->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // The right column shows the extra tip lower-cased.
    auto* right = new QTableWidgetItem(extip.toLower());
    right->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    right->setForeground(QBrush(kGrey));
    right->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);

    // New rows go at the end, and changed() runs once per row, so each addition rewrites the whole
    // list.
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setRowHeight(row, 50);
    table_->setItem(row, 1, icon);
    table_->setItem(row, kNameColumn, item);
    table_->setItem(row, 3, right);
    if (makeCurrent) {
        currentRow_ = row;
        SetCurrentPlaying();
    }
    changed();
}

// Returns the first matching row, or -1.
int Play_List::FindItem(const QString& path) const {
    for (int row = 0; row < table_->rowCount(); ++row) {
        const MediaFileItem* item = ItemAt(row);
        if (item && item->FilePath() == path) return row;
    }
    return -1;
}

void Play_List::DeleteByPath(const QString& path) {
    bool removed = false;
    // Removes every row with this path, bottom up. A removed current row gives -1; removing a row
    // above the current one shifts it: current 5 with row 2 removed becomes 4. StopPlay is not
    // emitted here.
    for (int row = table_->rowCount() - 1; row >= 0; --row) {
        const MediaFileItem* item = ItemAt(row);
        if (!item || item->FilePath() != path) continue;
        if (row == currentRow_) currentRow_ = -1;
        else if (row < currentRow_) --currentRow_;
        table_->removeRow(row);
        removed = true;
    }
    if (removed) {
        SetCurrentPlaying();
        changed();
    }
}

bool Play_List::IsEmpty() const { return table_->rowCount() == 0; }

bool Play_List::IsCurrentRTMP() const {
    const MediaFileItem* item = currentRow_ >= 0 ? ItemAt(currentRow_) : nullptr;
    // Entries whose extra tip is exactly "RTMP" are streams; they are also exempt from the
    // existence check on double click.
    return item && item->ExTip() == "RTMP";
}

// Repaints every row; a currentRow_ outside the table just means no row is highlighted.
void Play_List::SetCurrentPlaying() {
    table_->clearSelection();
    if (currentRow_ >= 0 && currentRow_ < table_->rowCount())
        table_->scrollToItem(table_->item(currentRow_, kNameColumn), QAbstractItemView::PositionAtCenter);
    table_->horizontalScrollBar()->setValue(0);  // centre vertically only
    // Loaded once; if the resource is missing, the icon is null and the triangle text is used
    // instead.
    static const QIcon playing(kPlayingIcon);
    for (int row = 0; row < table_->rowCount(); ++row) {
        QTableWidgetItem* icon = table_->item(row, 1);
        QTableWidgetItem* name = table_->item(row, kNameColumn);
        QTableWidgetItem* right = table_->item(row, 3);
        // Rows missing any of the three cells are skipped.
        if (!icon || !name || !right) continue;
        const bool current = row == currentRow_;
        name->setForeground(QBrush(current ? kYellow : kWhite));
        right->setForeground(QBrush(current ? kYellow : kGrey));
        if (current && !playing.isNull()) {
            icon->setIcon(playing);
            icon->setSizeHint(QSize(16, 18));
        } else {
            icon->setIcon(QIcon());
        }
        // Without the picture a small triangle marks the entry.
        icon->setText(current && playing.isNull() ? QString::fromUtf8("\u25B6") : QString());
        icon->setForeground(QBrush(kYellow));
    }
}

void Play_List::ClearPlayingStatus() {
    currentRow_ = -1;
    SetCurrentPlaying();
}

// Updates all rows with this path, but always queues the pair as well, so a later AddFile of the
// path takes the first queued mode; the file is written only when a row matched.
void Play_List::UpdateModelType(const QString& path, int viewMode) {
    bool any = false;
    for (int row = 0; row < table_->rowCount(); ++row) {
        MediaFileItem* item = ItemAt(row);
        if (item && item->FilePath() == path) {
            item->SetModelType(viewMode);
            any = true;
        }
    }
    pendingModels_.push_back(qMakePair(path, viewMode));
    if (any) changed();
}

void Play_List::OnRowDoubleClicked(QTableWidgetItem* clicked) {
    Log::Debug("Player Play Start ");
    if (!clicked) return;
    const int row = clicked->row();
    // The row becomes current only if the gate grants it, yet playback is still requested below.
    if (!takeReady_ || takeReady_()) currentRow_ = row;
    const MediaFileItem* item = ItemAt(row);
    if (!item) return;
    const QString path = item->FilePath();
    const int model = item->ModelType();
    // A missing local file shows a notice, is removed, and the gate is handed back; stream entries
    // skip this check.
    if (item->ExTip() != "RTMP" && !QFileInfo::exists(path)) {
        shellnotice::Show(parentWidget(), tr("This file does not exist any more, it will be removed from the play list."),
                          shellnotice::Buttons::None);
        DeleteByPath(path);
        if (giveBackReady_) giveBackReady_();
        return;
    }
    emit StartPlay(path, model);
    SetCurrentPlaying();
}

void Play_List::DeleteItem() {
    QVector<int> rows;
    // Each selected row has one index per cell; keeping only the name column, once per row, lists
    // each row once. Selecting rows 1, 3 and 4 removes 4, then 3, then 1.
    for (const QModelIndex& index : table_->selectionModel()->selectedIndexes())
        if (index.column() == kNameColumn && !rows.contains(index.row())) rows.push_back(index.row());
    if (rows.isEmpty()) return;
    // From the bottom up, so that each removal leaves the rows still to go where they were.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    bool stopped = false;
    for (int row : rows) {
        if (row == currentRow_) {
            currentRow_ = -1;
            stopped = true;
        } else if (row < currentRow_) {
            --currentRow_;
        }
        table_->removeRow(row);
    }
    // StopPlay is emitted only when the playing row was removed; itemEmpty follows once the last
    // row is gone.
    if (stopped) emit StopPlay();
    SetCurrentPlaying();
    changed();
    if (IsEmpty()) emit itemEmpty();
}

void Play_List::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag that carries URLs is accepted; filtering happens on drop and in the window.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void Play_List::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void Play_List::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        const QString local = url.toLocalFile();
        // URLs that are not local files give empty strings and are dropped; the rest get native
        // separators.
        if (!local.isEmpty()) paths << QDir::toNativeSeparators(local);
    }
    event->acceptProposedAction();
    if (!paths.isEmpty()) emit AddFiles(paths);
}
