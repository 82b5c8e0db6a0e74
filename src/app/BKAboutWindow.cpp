/*
 * Builds the whole panel once in the constructor; after that showCentered() brings it up and the
 * two event handlers hide it. Hiding does not destroy the object, so the same panel can be shown
 * again with the version and credits it took in when it was built.
 */
#include "BKAboutWindow.h"

#include "LocalizedStrings.h"
#include "QUAboutBetaScroller.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

BKAboutWindow::BKAboutWindow(const QString& version, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("BKAboutWindow"));
    setWindowTitle(
        LocalizedStrings::stringWithFormat(QULocalizedString("About %@"), {QStringLiteral("Quindle Library 2")}));
    setAccessibleName(windowTitle());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);

    auto* name = new QLabel(QStringLiteral("Quindle Library 2"), this);
    name->setObjectName(QStringLiteral("nameField"));
    QFont big = name->font();
    // Scales whatever size the label starts with, so a 10-point font becomes 16 points.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);

    versionField_ = new QLabel(LocalizedStrings::stringWithFormat(QULocalizedString("Version %@"), {version}), this);
    versionField_->setObjectName(QStringLiteral("versionField"));
    versionField_->setAccessibleName(versionField_->text());
    versionField_->setAlignment(Qt::AlignCenter);
    layout->addWidget(versionField_);

    creditsView_ = new QTextBrowser(this);
    creditsView_->setObjectName(QStringLiteral("creditsView"));
    creditsView_->setAccessibleName(QULocalizedString("Credits"));
    // The view takes ownership of the new scroll bar and deletes the one it had.
    creditsView_->setVerticalScrollBar(new QUAboutBetaScroller(Qt::Vertical, creditsView_));
    creditsView_->setOpenExternalLinks(false);
    // When the credits cannot be opened the view stays empty and the panel still works.
    QFile credits(CreditsFilePath);
    if (credits.open(QIODevice::ReadOnly))
        creditsView_->setHtml(QString::fromUtf8(credits.readAll()));
    creditsView_->setMinimumSize(340, 200);
    layout->addWidget(creditsView_);

    // Both arguments go into one arg() call, which fills the two places in a single pass, so a
    // percent sign in the address is not taken for a place marker.
    auto* link = new QLabel(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(WebsiteUrl, QStringLiteral("www.brightkettle.com")), this);
    link->setObjectName(QStringLiteral("websiteLink"));
    link->setAccessibleName(QULocalizedString("Visit the website"));
    link->setOpenExternalLinks(true);
    // The whole link area shows the pointing hand, not only the glyphs of
    // the address, and the label is only as wide as its text, so the arrow
    // stands everywhere else on the panel, where a click puts it away.
    link->setCursor(Qt::PointingHandCursor);
    link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(link, 0, Qt::AlignHCenter);
}

void BKAboutWindow::showCentered()
{
    // The size must be settled first, because rect() gives the offset from the middle: a 400 by
    // 300 panel on a free area of 1920 by 1080 at the origin moves to (959, 539) - (199, 149) =
    // (760, 390).
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    // changeEvent() hides the panel when it stops being active, so it has to become active here
    // for that to happen.
    activateWindow();
}

void BKAboutWindow::mousePressEvent(QMouseEvent* event)
{
    QDialog::mousePressEvent(event);
    hide();
}

// ActivationChange arrives on gaining the focus as well as on losing it; the isActiveWindow() test
// keeps the panel up in the first case.
void BKAboutWindow::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Another window became the key window.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        hide();
}
