#pragma once
// The About box: logo, name and version, and (when the build names one) a link to the web site.
#include <QDialog>
#include <QUrl>

class QLabel;

class About : public QDialog {
    Q_OBJECT
public:
    explicit About(QWidget* parent = nullptr);

    // Has no effect (the box shows fixed texts).
    void setText(const QString&) {}
    // The web site the link label opens; only https addresses are taken. Without one the link is hidden.
    void SetWebsite(const QUrl& url);
    QString VersionText() const;
    QLabel* linkLabel() const { return link_; }

    // Makes a box and shows it without blocking, centred over the window; it deletes itself on close.
    static About* ShowAbout(QWidget* window, const QUrl& website = QUrl());

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* logo_;
    QLabel* version_;
    QLabel* link_;
    QUrl website_;
};
