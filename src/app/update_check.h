#pragma once
// The check for a newer version, once at start-up. It is off unless an update address is
// configured ("/update_url" in HalvionPlayer.ini, https only). The version file is plain text
// holding "HalvionPlayerLinux=<version>=<page address>" once; a newer version is offered by
// opening the page in the browser after asking, and only when the page is an https address on
// the update server's host. Nothing is ever downloaded or run.
#include <QObject>
#include <QUrl>
#include <QVersionNumber>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

namespace updatecheck {

extern const char kKey[];          // "HalvionPlayerLinux="
constexpr int kMaxReplyBytes = 64 * 1024;

struct VersionInfo {
    bool valid = false;        // the key was there exactly once with a version number
    QVersionNumber version;
    QUrl page;                 // empty unless https on the update server's host
};

// Reads a version file (up to its first zero byte).
VersionInfo Parse(const QByteArray& body, const QUrl& updateAddress);
// This build's version.
QVersionNumber CurrentVersion();
// The configured update address, or empty (also for anything but an https address).
QUrl ConfiguredAddress(const QString& settingsPath);

}  // namespace updatecheck

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    explicit UpdateChecker(QWidget* window, QObject* parent = nullptr);

    void SetAddress(const QUrl& address);
    QUrl Address() const { return address_; }
    void SetCurrentVersion(const QVersionNumber& version) { current_ = version; }
    // Opens a page (the browser by default).
    void SetPageOpener(std::function<bool(const QUrl&)> opener) { openPage_ = std::move(opener); }

    // Sends the request; false when the check is off (no https address).
    bool CheckForUpdate();
    // The answer: offers the update when the file names a newer version. True when offered.
    bool Evaluate(const QByteArray& body);

signals:
    // After each reply: whether a newer version was found.
    void Checked(bool newer);

private slots:
    void OnSoftwareUpdate(QNetworkReply* reply);

private:
    QWidget* window_;
    QUrl address_;
    QVersionNumber current_;
    QNetworkAccessManager* manager_ = nullptr;
    std::function<bool(const QUrl&)> openPage_;
};
