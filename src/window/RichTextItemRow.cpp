#include "RichTextItemRow.h"

#include "ManagedObject.h"
#include "QUOpaqueBackgroundRatingLevelIndicator.h"
#include "QUOrderedRichTextContainerManagedObject.h"
#include "QUReviewManagedObject.h"
#include "QURichTextContainerManagedObject.h"
#include "RichText.h"

#include <QLabel>
#include <QTextDocument>
#include <QVBoxLayout>

namespace RichTextItemRow {

QWidget* make(QWidget* parent, const QString& heading, const QTextDocument* text, std::optional<double> rating)
{
    auto* row = new QWidget(parent);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(2);
    auto* headingLabel = new QLabel(heading, row);
    headingLabel->setObjectName(QStringLiteral("heading"));
    headingLabel->setTextFormat(Qt::PlainText);
    headingLabel->setWordWrap(true);
    QFont bold = headingLabel->font();
    bold.setBold(true);
    headingLabel->setFont(bold);
    headingLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(headingLabel);
    if (rating) {
        auto* stars = new QUOpaqueBackgroundRatingLevelIndicator(row);
        stars->setObjectName(QStringLiteral("rating"));
        stars->setValue(*rating);
        stars->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(stars);
    }
    auto* body = new QLabel(row);
    body->setObjectName(QStringLiteral("text"));
    body->setWordWrap(true);
    // The stored text is the catalogue's markup read into a document of our
    // own; what the label shows is that document written out again, so
    // nothing of the original markup (links, images) reaches the label.
    body->setTextFormat(Qt::RichText);
    body->setText(text ? RichText::toHtml(*text) : QString());
    body->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(body);
    row->setAccessibleName(heading);
    return row;
}

QWidget* makeForContainer(ManagedObject* container, QWidget* parent)
{
    const auto* text = dynamic_cast<const QURichTextContainerManagedObject*>(container);
    std::optional<double> rating;
    if (container && container->entity()->attributeNamed(QUReviewRatingAttributeKey)) {
        const QVariant value = container->valueForKey(QUReviewRatingAttributeKey);
        if (value.isValid())
            rating = value.toDouble();
    }
    return make(parent, text ? text->source() : QString(), text ? text->attributedString() : nullptr, rating);
}

}  // namespace RichTextItemRow
