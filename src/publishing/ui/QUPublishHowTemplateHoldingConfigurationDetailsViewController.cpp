/*
 * Presents one template as a choice, taking its identifier, label and icon from the template it
 * holds. The shared pointer keeps that template alive as long as the pane, and a null one gives
 * empty strings and an empty icon. The icon is put together at each request, so it follows the
 * publisher's present site background.
 */
#include "QUPublishHowTemplateHoldingConfigurationDetailsViewController.h"

#include "LibraryDocumentPublishingHelper.h"
#include "QUAbstractPublisher.h"
#include "QUAbstractTemplate.h"

#include <QPainter>
#include <QPixmap>

QUPublishHowTemplateHoldingConfigurationDetailsViewController::
    QUPublishHowTemplateHoldingConfigurationDetailsViewController(QUAbstractPickAndConfigureViewController* picker,
                                                                  QObject* helper,
                                                                  std::shared_ptr<const QUAbstractTemplate> shown)
    : QUAbstractConfigurationDetailsViewController(picker, helper), template_(std::move(shown))
{
}

QString QUPublishHowTemplateHoldingConfigurationDetailsViewController::identifier() const
{
    return template_ ? template_->bundleName() : QString();
}

QString QUPublishHowTemplateHoldingConfigurationDetailsViewController::label() const
{
    return template_ ? template_->localizedName() : QString();
}

QIcon QUPublishHowTemplateHoldingConfigurationDetailsViewController::image() const
{
    if (!template_)
        return {};
    QImage thumbnail = template_->thumbnail();
    const auto* helper = qobject_cast<const LibraryDocumentPublishingHelper*>(representedObject());
    const QUAbstractPublisher* publisher = helper ? helper->publisher() : nullptr;
    const QImage background = publisher ? publisher->siteBackgroundThumbnail() : QImage();
    // A missing background is a null image of width 0 and fails this test, as does one a single
    // pixel wide or high; the thumbnail is then used alone.
    if (!thumbnail.isNull() && background.width() >= 2 && background.height() >= 2) {
        // The background is stretched to the thumbnail's size without keeping its proportions: 200
        // by 100 under a 64 by 64 thumbnail becomes 64 by 64. The thumbnail is then drawn over it,
        // so the background shows where the thumbnail is transparent.
        QImage composed = background.scaled(thumbnail.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&composed);
        painter.drawImage(0, 0, thumbnail);
        painter.end();
        thumbnail = composed;
    }
    return thumbnail.isNull() ? QIcon() : QIcon(QPixmap::fromImage(thumbnail));
}
