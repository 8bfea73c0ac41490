/*
 * Checks whether a newer version is published. An https address read from settings is fetched once
 * per CheckForUpdate, and the body is parsed and compared with this build's version. If a newer
 * version is found, the user is asked before its page opens. CheckForUpdate creates the network
 * manager on first use; its finished signal drives OnSoftwareUpdate, which emits Checked(false)
 * itself for errors and empty replies and hands any other body to Evaluate. The page opener can be
 * replaced through SetPageOpener; by default it opens the page with the desktop's handler.
 */
#include "update_check.h"

#include "log.h"
#include "shell_notice.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QWidget>

#include "halvion_version.h"

namespace updatecheck {

const char kKey[] = "HalvionPlayerLinux=";

namespace {
// Hosts are compared without regard to case, and an address carrying user info before the host is
// refused.
bool httpsOn(const QUrl& url, const QString& host) {
    return url.isValid() && url.scheme() == "https" && !url.host().isEmpty() &&
           url.host().compare(host, Qt::CaseInsensitive) == 0 && url.userInfo().isEmpty();
}
}  // namespace

VersionInfo Parse(const QByteArray& rawBody, const QUrl& updateAddress) {
    VersionInfo info;
    // Everything from the first zero byte on is dropped before the text is decoded as UTF-8.
    const int zero = rawBody.indexOf('\0');
    const QString body = QString::fromUtf8(zero >= 0 ? rawBody.left(zero) : rawBody);
    const QStringList pieces = body.split(kKey);
    // Two pieces means the key occurs exactly once: a missing key gives one piece and a repeated
    // key gives three, and both leave the result invalid.
    if (pieces.size() != 2) return info;
    // "<version>=<page>", then whatever follows the first blank or line end.
    const QString rest = pieces[1].section(QRegularExpression("\\s"), 0, 0);
    const QString versionText = rest.section('=', 0, 0);
    // Allows one to eight dot-separated groups of one to nine digits each, so every group fits an
    // int: "2.1.0" passes, while "2.1-beta" and "v2" fail.
    static const QRegularExpression numbers("^\\d{1,9}(\\.\\d{1,9}){0,7}$");
    if (!numbers.match(versionText).hasMatch()) return info;
    const QVersionNumber version = QVersionNumber::fromString(versionText);
    if (version.isNull()) return info;
    info.valid = true;
    info.version = version;
    // section from the first '=' on keeps any later '=' inside the page address; an invalid or
    // foreign page leaves page empty while the version stays valid.
    const QUrl page(rest.section('=', 1), QUrl::StrictMode);
    if (httpsOn(page, updateAddress.host())) info.page = page;
    return info;
}

QVersionNumber CurrentVersion() { return QVersionNumber::fromString(HALVION_VERSION); }

QUrl ConfiguredAddress(const QString& settingsPath) {
    if (settingsPath.isEmpty()) return QUrl();
    QSettings ini(settingsPath, QSettings::IniFormat);
    const QString text = ini.value("/update_url").toString().trimmed();
    if (text.isEmpty()) return QUrl();
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty()) {
        Log::Warn(QStringLiteral("Update check: ignoring an update address that is not https"));
        return QUrl();
    }
    return url;
}

}  // namespace updatecheck

UpdateChecker::UpdateChecker(QWidget* window, QObject* parent)
    : QObject(parent), window_(window), current_(updatecheck::CurrentVersion()) {
    openPage_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void UpdateChecker::SetAddress(const QUrl& address) {
    // Anything but a valid https address with a host clears the address, which turns the check
    // off.
    address_ = address.isValid() && address.scheme() == "https" && !address.host().isEmpty() ? address : QUrl();
}

bool UpdateChecker::CheckForUpdate() {
    if (address_.isEmpty()) {
        Log::Info("Update check: off (no update address configured)");
        return false;
    }
    // The manager is created once and reused, so finished is connected to OnSoftwareUpdate only
    // once.
    if (!manager_) {
        manager_ = new QNetworkAccessManager(this);
        connect(manager_, &QNetworkAccessManager::finished, this, &UpdateChecker::OnSoftwareUpdate);
    }
    QNetworkRequest request(address_);
    // Redirects are followed only within the same origin, and a transfer stalled for 15 seconds
    // ends with an error.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(15000);
    QNetworkReply* reply = manager_->get(request);
    // A reply larger than any version file is cut off.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // Aborting leaves the reply with an error, so OnSoftwareUpdate reads nothing and reports
        // Checked(false).
        if (received > updatecheck::kMaxReplyBytes) reply->abort();
    });
    // User info and query are left out of the logged address.
    Log::Info(QStringLiteral("Update check: asking ") + address_.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    return true;
}

void UpdateChecker::OnSoftwareUpdate(QNetworkReply* reply) {
    if (!reply) return;
    const bool ok = reply->error() == QNetworkReply::NoError;
    // At most 64 KiB is read, even if more has arrived.
    const QByteArray body = ok ? reply->read(updatecheck::kMaxReplyBytes) : QByteArray();
    if (!ok) Log::Info(QStringLiteral("Update check: no answer: ") + reply->errorString());
    reply->deleteLater();
    if (body.isEmpty()) {
        emit Checked(false);
        return;
    }
    Evaluate(body);
}

bool UpdateChecker::Evaluate(const QByteArray& body) {
    const updatecheck::VersionInfo info = updatecheck::Parse(body, address_);
    if (!info.valid) {
        emit Checked(false);
        return false;
    }
    Log::Info(QStringLiteral("lastest version: ") + info.version.toString());
    // The comparison goes number by number, so 2.10 counts as newer than 2.9.
    const bool newer = info.version > current_;
    emit Checked(newer);
    if (!newer) return false;
    // Checked(true) has already gone out here, but with no acceptable page nothing is offered and
    // the result is false.
    if (info.page.isEmpty()) {
        Log::Warn("Update check: a newer version is published, but without an https page on the update host");
        return false;
    }
    // The result is true once the question is asked, whatever the answer.
    if (shellnotice::Ask(window_, tr("A software update is available. Proceed to download the update?")))
        openPage_(info.page);
    return true;
}
