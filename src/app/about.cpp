/*
 * Builds a frameless, fixed-size About dialog that stacks a title bar, the logo, the version line
 * and an optional web-site link, and paints its own light rounded background. ShowAbout is the
 * usual entry point: it creates the box, makes it delete itself on close, passes the address to
 * SetWebsite, centres it over the window and shows it without blocking. SetWebsite decides whether
 * the link label appears, and the event filter on that label opens the stored address.
 */
#include "about.h"

#include "typebar.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "halvion_version.h"

About::About(QWidget* parent) : QDialog(parent) {
    setObjectName("About");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Together with the frameless flag, this leaves the corners outside the rounded rectangle from
    // paintEvent see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(480, 340);
    auto* bar = new TypeBar(this);
    bar->SetTitleText(tr("About HalvionPlayer"));
    bar->SetCloseBtnVisible(true);
    logo_ = new QLabel(this);
    logo_->setFixedSize(128, 128);
    logo_->setStyleSheet("QLabel{image:url(:/images/halvionplayer.png);}");
    version_ = new QLabel(VersionText(), this);
    version_->setAlignment(Qt::AlignCenter);
    link_ = new QLabel(this);
    link_->setAlignment(Qt::AlignCenter);
    link_->setCursor(Qt::PointingHandCursor);
    // Mouse events on the label go through eventFilter, where a release opens website_.
    link_->installEventFilter(this);
    link_->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 20);
    layout->addWidget(bar);
    layout->addStretch(1);
    layout->addWidget(logo_, 0, Qt::AlignHCenter);
    layout->addWidget(version_);
    layout->addWidget(link_);
    layout->addStretch(1);
}

QString About::VersionText() const { return QStringLiteral("HalvionPlayer (V" HALVION_VERSION ")"); }

void About::SetWebsite(const QUrl& url) {
    // Anything other than a valid https URL becomes an empty QUrl. For example, an http address is
    // dropped, the label stays hidden and clicks are ignored.
    website_ = url.isValid() && url.scheme() == "https" ? url : QUrl();
    // User info is stripped and the text HTML-escaped before it goes into the label's rich text.
    link_->setText("<u>" + website_.toString(QUrl::RemoveUserInfo).toHtmlEscaped() + "</u>");
    link_->setVisible(!website_.isEmpty());
}

bool About::eventFilter(QObject* watched, QEvent* event) {
    if (watched == link_ && event->type() == QEvent::MouseButtonRelease && !website_.isEmpty()) {
        QDesktopServices::openUrl(website_);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void About::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(238, 238, 238));
    painter.drawRoundedRect(rect(), 3, 3);
}

About* About::ShowAbout(QWidget* window, const QUrl& website) {
    auto* box = new About(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->SetWebsite(website);
    if (window) box->move(window->geometry().center() - box->rect().center());
    box->show();
    return box;
}
