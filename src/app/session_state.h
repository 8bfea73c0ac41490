#pragma once
// What the player remembers from one run to the next, in the data folder's "Session.json":
// the window's place and state, volume and mute, the last view mode per kind of medium, where
// each long movie was left, and the recent media. Written whole and atomically; a file that
// cannot be read is set aside and the run starts from the defaults.
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>

class MainWindow;
class OsdMessage;
class QMenu;

struct SessionData {
    QRect windowRect;             // the normal (not maximised) frame position and size; null if unknown
    bool maximized = false;
    bool fullScreen = false;
    int volume = -1;              // 0..100; -1 unknown
    bool muted = false;
    QHash<QString, int> viewModes;        // "picture", "movie", "stream" -> view mode
    QHash<QString, qint64> resume;        // movie path -> position in ms
    QStringList resumeOrder;              // the paths of resume, oldest first
    QStringList recent;                   // files and stream addresses, newest first
};

namespace sessionstore {

constexpr int kRecentMax = 10;
constexpr int kResumeMax = 100;
// Movies at least this long resume where they were left.
constexpr qint64 kResumeMinDurationMs = 3 * 60 * 1000;

// The file in the data folder.
QString DefaultPath();
enum class LoadResult { Missing, Loaded, SetAside };
// Reads path into *data (defaults for whatever is missing or out of range). A file that is not
// a JSON object of this form is renamed to path + ".damaged-<time>" and gives SetAside;
// *asideName (may be null) receives that name.
LoadResult Load(const QString& path, SessionData* data, QString* asideName = nullptr);
// Writes data atomically (mode 0600: stream addresses may carry passwords); false on failure.
bool Save(const QString& path, const SessionData& data);

// Puts a medium first in the recent list (once; at most kRecentMax).
void AddRecent(SessionData* data, const QString& pathOrUrl);
// Remembers or forgets where a movie was left: positions within the first 5 s or the last 10 s
// of the movie, and movies shorter than kResumeMinDurationMs, are forgotten.
void SetResume(SessionData* data, const QString& path, qint64 positionMs, qint64 durationMs);
// The position to resume at, or 0.
qint64 ResumeAt(const SessionData& data, const QString& path, qint64 durationMs);

}  // namespace sessionstore

// Applies the stored session to the window at start and keeps it up to date while it runs.
class SessionKeeper : public QObject {
    Q_OBJECT
public:
    SessionKeeper(MainWindow* window, OsdMessage* osd, const QString& path = sessionstore::DefaultPath());

    // Before the window is shown: its size and place; before a medium opens: the volume and
    // mute; last: maximised or full screen.
    void restoreGeometry();
    void restoreVolume();
    void restoreWindowState();
    const SessionData& data() const { return data_; }
    QMenu* recentMenu() const { return recentMenu_; }

public slots:
    bool save();
    // Starts the open movie from its beginning (after a resume).
    void startOver();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onWindowState();
    void rebuildRecentMenu();

private:
    QString kindName() const;

    QPointer<MainWindow> window_;
    QPointer<OsdMessage> osd_;
    QString path_;
    SessionData data_;
    QMenu* recentMenu_ = nullptr;
    QString openPath_;            // the medium the window had at the last look
    int lastViewMode_ = 0;
    bool resumeDone_ = false;     // the open movie was looked up for a resume
    int lastVolume_ = -1;
    QTimer saveTimer_;
    // The place restored at start, held against the window manager's own placement of the
    // new window (which can arrive after Qt already believes the window is there).
    QPoint restoredPlace_;
    QElapsedTimer restoredSince_;
    int placeCorrections_ = 0;
};
