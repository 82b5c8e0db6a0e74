/*
 * Builds the widget for one review or description from explicit values or from a managed object.
 * The two container functions differ only in the frame they pass on: a shared helper reads the
 * source, text and rating from the object and hands them to the general builder. That builder
 * fixes the order of heading, stars and text for the frame, then adds the button if the container
 * may cut its text short. Each widget is created under the row or its bubble, so deleting the row
 * deletes them too.
 */
#include "RichTextItemRow.h"

#include "LocalizedStrings.h"
#include "ManagedObject.h"
#include "QUAutomaticallyVerticallyResizingTextField.h"
#include "QUDialogBubbleView.h"
#include "QUOpaqueBackgroundRatingLevelIndicator.h"
#include "QUOrderedRichTextContainerManagedObject.h"
#include "QUReviewManagedObject.h"
#include "QURichTextContainerManagedObject.h"
#include "RichText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace RichTextItemRow {

namespace {

// The title names what the next click does, not the present state: true, with the full text
// showing, gives "Show Less".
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
    // The signal connected below reports later changes only, so the first state is read here. The
    // body must therefore have its text before this function is called, as it does in make().
    more->setVisible(body->textIsTallerThanMinimumHeight());
    layout->addWidget(more, 0, Qt::AlignRight);
    // The body is the connection's context and the button its sender, so the connection ends with
    // whichever goes first and neither captured pointer is used after that. The title is read back
    // from the body after the switch, so it follows the body's real state.
    QObject::connect(more, &QPushButton::clicked, body, [more, body] {
        body->setShowsFullText(!body->showsFullText());
        more->setText(moreButtonTitle(body->showsFullText()));
        more->setAccessibleName(more->text());
    });
    QObject::connect(body, &QUAutomaticallyVerticallyResizingTextField::textIsTallerThanMinimumHeightChanged, more,
                     &QWidget::setVisible);
}

}  // namespace

// The heading and stars are created before the frame is known to matter; their place comes from
// the order in which they join a layout. A null text gives an empty body, and a null container
// gives a row without the button.
QWidget* make(QWidget* parent, const QString& heading, const QTextDocument* text, std::optional<double> rating,
              QUTextInBoxesProtocol* container, Frame frame)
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
    // Clicks on the heading, stars and text pass through to what lies beneath them. The button
    // does not get this attribute, as it must take its own clicks.
    headingLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    QUOpaqueBackgroundRatingLevelIndicator* stars = nullptr;
    // Tests whether there is a rating, not its value: 0.0 still gets an indicator, nullopt gets
    // none.
    if (rating) {
        stars = new QUOpaqueBackgroundRatingLevelIndicator(row);
        stars->setObjectName(QStringLiteral("rating"));
        stars->setValue(*rating);
        stars->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // The text and its button go in the row itself, or in the bubble.
    QWidget* textHolder = row;
    QVBoxLayout* textLayout = layout;
    if (frame == Frame::SpeechBubble) {
        auto* bubble = new QUDialogBubbleView(row);
        bubble->setObjectName(QStringLiteral("speechBubble"));
        textLayout = new QVBoxLayout(bubble);
        // The bubble's own margins keep the text off its outline and tail.
        textLayout->setContentsMargins(0, 0, 0, 0);
        textLayout->setSpacing(2);
        textHolder = bubble;
        // The bubble joins the column before the author line, which puts it on top. In that line
        // the heading has stretch 1 and takes the spare width, while the stars keep their own.
        layout->addWidget(bubble);
        auto* author = new QHBoxLayout;
        author->setSpacing(6);
        author->addWidget(headingLabel, 1);
        if (stars)
            author->addWidget(stars, 0, Qt::AlignVCenter);
        layout->addLayout(author);
    } else {
        layout->addWidget(headingLabel);
        if (stars)
            layout->addWidget(stars);
    }

    auto* body = new QUAutomaticallyVerticallyResizingTextField(textHolder);
    body->setObjectName(QStringLiteral("text"));
    body->setWordWrap(true);
    // The stored text is the catalogue's markup read into a document of our
    // own; what the label shows is that document written out again, so
    // nothing of the original markup (links, images) reaches the label.
    body->setTextFormat(Qt::RichText);
    body->setText(text ? RichText::toHtml(*text) : QString());
    body->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Handed over before the button is made, because the button's title and visibility are read
    // from the body.
    body->setRichTextContainer(container);
    textLayout->addWidget(body);
    if (container && !container->alwaysDisplaysTextFullHeight())
        addMoreButton(textHolder, textLayout, body);
    row->setAccessibleName(heading);
    return row;
}

namespace {

QWidget* makeRowForContainer(ManagedObject* container, QWidget* parent, Frame frame)
{
    // A cast of null, or of an object of another kind, yields null here, which ends as an empty
    // heading and body instead of a crash.
    const auto* text = dynamic_cast<const QURichTextContainerManagedObject*>(container);
    std::optional<double> rating;
    // The entity is asked first, so the value is requested only from objects that have such an
    // attribute. An invalid value leaves the rating unset: the row then shows no stars, which
    // differs from a rating of zero.
    if (container && container->entity()->attributeNamed(QUReviewRatingAttributeKey)) {
        const QVariant value = container->valueForKey(QUReviewRatingAttributeKey);
        if (value.isValid())
            rating = value.toDouble();
    }
    auto* mutableText = dynamic_cast<QURichTextContainerManagedObject*>(container);
    return make(parent, text ? text->source() : QString(), text ? text->attributedString() : nullptr, rating,
                mutableText, frame);
}

}  // namespace

QWidget* makeForContainer(ManagedObject* container, QWidget* parent)
{
    return makeRowForContainer(container, parent, Frame::Plain);
}

QWidget* makeSpokenForContainer(ManagedObject* container, QWidget* parent)
{
    return makeRowForContainer(container, parent, Frame::SpeechBubble);
}

}  // namespace RichTextItemRow
