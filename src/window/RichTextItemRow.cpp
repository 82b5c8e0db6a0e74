#include "RichTextItemRow.h"

#include "LocalizedStrings.h"
#include "ManagedObject.h"
#include "QUAutomaticallyVerticallyResizingTextField.h"
#include "QUOpaqueBackgroundRatingLevelIndicator.h"
#include "QUOrderedRichTextContainerManagedObject.h"
#include "QUReviewManagedObject.h"
#include "QURichTextContainerManagedObject.h"
#include "RichText.h"

#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace RichTextItemRow {

namespace {

QString moreButtonTitle(bool showsFullText)
{
    return showsFullText ? QULocalizedString("Show Less") : QULocalizedString("Show All");
}

// The button under a text cut short: shows the rest, then collapses it.
// Seen only while the text is taller than its box.
void addMoreButton(QWidget* row, QVBoxLayout* layout, QUAutomaticallyVerticallyResizingTextField* body)
{
    auto* more = new QPushButton(moreButtonTitle(body->showsFullText()), row);
    more->setObjectName(QStringLiteral("moreButton"));
    more->setFlat(true);
    more->setCursor(Qt::PointingHandCursor);
    more->setAccessibleName(more->text());
    more->setVisible(body->textIsTallerThanMinimumHeight());
    layout->addWidget(more, 0, Qt::AlignRight);
    QObject::connect(more, &QPushButton::clicked, body, [more, body] {
        body->setShowsFullText(!body->showsFullText());
        more->setText(moreButtonTitle(body->showsFullText()));
        more->setAccessibleName(more->text());
    });
    QObject::connect(body, &QUAutomaticallyVerticallyResizingTextField::textIsTallerThanMinimumHeightChanged, more,
                     &QWidget::setVisible);
}

}  // namespace

QWidget* make(QWidget* parent, const QString& heading, const QTextDocument* text, std::optional<double> rating,
              QUTextInBoxesProtocol* container)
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
    auto* body = new QUAutomaticallyVerticallyResizingTextField(row);
    body->setObjectName(QStringLiteral("text"));
    body->setWordWrap(true);
    // The stored text is the catalogue's markup read into a document of our
    // own; what the label shows is that document written out again, so
    // nothing of the original markup (links, images) reaches the label.
    body->setTextFormat(Qt::RichText);
    body->setText(text ? RichText::toHtml(*text) : QString());
    body->setAttribute(Qt::WA_TransparentForMouseEvents);
    body->setRichTextContainer(container);
    layout->addWidget(body);
    if (container && !container->alwaysDisplaysTextFullHeight())
        addMoreButton(row, layout, body);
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
    auto* mutableText = dynamic_cast<QURichTextContainerManagedObject*>(container);
    return make(parent, text ? text->source() : QString(), text ? text->attributedString() : nullptr, rating,
                mutableText);
}

}  // namespace RichTextItemRow
