/*
 * Keeps one stored string per text and derives a styled document and plain characters from it.
 * defineEntity lays out the entities, and registerBehaviour then attaches factories, setters and
 * derived keys to them by name, so it has to run second. Reads pass from string() through
 * attributedString() to htmlString(), and both caches count only for the stored string they were
 * made from. Both text setters end in setHtmlString, which empties the caches.
 */
#include "QURichTextContainerManagedObject.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "ManagedObjectModel.h"
#include "QUOrderedRichTextContainerManagedObject.h"
#include "QUReviewManagedObject.h"
#include "QUSynopsisManagedObject.h"
#include "QUUserReviewManagedObject.h"
#include "QUUserSynopsisManagedObject.h"
#include "RichText.h"
#include "VariantValues.h"

#include <QTextDocument>

using Type = AttributeDescription::Type;

// Constructor and destructor are defined here because the header only forward-declares
// QTextDocument, and the unique_ptr member needs the complete type to delete it.
QURichTextContainerManagedObject::QURichTextContainerManagedObject() = default;
QURichTextContainerManagedObject::~QURichTextContainerManagedObject() = default;

LibraryModel::EntityClass QURichTextContainerManagedObject::entityClass()
{
    return {&QURichTextContainerManagedObject::defineEntity, &QURichTextContainerManagedObject::registerBehaviour};
}

void QURichTextContainerManagedObject::defineEntity(ManagedObjectModel& model)
{
    EntityDescription& container = model.addEntity(QURichTextContainerEntityName);
    container.setSuperentityName(QUAbstractManagedObjectEntityName);
    container.setAbstract(true);
    container.addAttribute(QURichTextContainerHtmlStringAttributeKey, Type::String);

    // Only this branch stores an order and a source. The user's own texts hang directly below the
    // container and lack both attributes, which is why source() looks for the attribute first.
    EntityDescription& ordered = model.addEntity(QUOrderedRichTextContainerEntityName);
    ordered.setSuperentityName(QURichTextContainerEntityName);
    ordered.setAbstract(true);
    ordered.addAttribute(QUOrderedRichTextContainerOrderAttributeKey, Type::Integer32);
    ordered.addAttribute(QUOrderedRichTextContainerSourceAttributeKey, Type::String);

    model.addEntity(QUSynopsisEntityName).setSuperentityName(QUOrderedRichTextContainerEntityName);
    EntityDescription& review = model.addEntity(QUReviewEntityName);
    review.setSuperentityName(QUOrderedRichTextContainerEntityName);
    review.addAttribute(QUReviewRatingAttributeKey, Type::Double);
    review.addAttribute(QUReviewSummaryAttributeKey, Type::String);

    model.addEntity(QUUserSynopsisEntityName).setSuperentityName(QURichTextContainerEntityName);
    model.addEntity(QUUserReviewEntityName).setSuperentityName(QURichTextContainerEntityName);
}

void QURichTextContainerManagedObject::registerBehaviour(ManagedObjectModel& model)
{
    EntityDescription* container = model.entityNamed(QURichTextContainerEntityName);
    // Without the container entity nothing is registered, factories included.
    if (!container)
        return;
    // The handlers use the cast's result directly, so a new entity below the container needs a
    // factory that makes a subclass of this class.
    auto text = [](const ManagedObject& object) {
        return dynamic_cast<const QURichTextContainerManagedObject*>(&object);
    };
    auto mutableText = [](ManagedObject& object) { return dynamic_cast<QURichTextContainerManagedObject*>(&object); };

    container->setCustomSetter(QURichTextContainerHtmlStringAttributeKey,
                               [mutableText](ManagedObject& object, const QVariant& value) {
                                   mutableText(object)->setHtmlString(value.toString());
                               });
    container->addDerivedKey(QURichTextContainerStringKey,
                             [text](const ManagedObject& object) -> QVariant {
                                 // Text without characters reads as no value, so observers of the
                                 // key need not tell an empty string from a missing one.
                                 const QString string = text(object)->string();
                                 return string.isEmpty() ? QVariant() : QVariant(string);
                             },
                             {QURichTextContainerHtmlStringAttributeKey});
    // Read as the document object; valid until the text changes.
    container->addDerivedKey(QURichTextContainerAttributedStringKey,
                             [text](const ManagedObject& object) -> QVariant {
                                 const QTextDocument* document = text(object)->attributedString();
                                 // The variant carries a non-const pointer because the setter
                                 // below extracts exactly that type. The container still owns the
                                 // document, so a reader must neither delete nor keep it.
                                 return document ? QVariant::fromValue(const_cast<QTextDocument*>(document))
                                                 : QVariant();
                             },
                             {QURichTextContainerHtmlStringAttributeKey});
    container->setCustomSetter(QURichTextContainerAttributedStringKey,
                               [mutableText](ManagedObject& object, const QVariant& value) {
                                   mutableText(object)->setAttributedString(value.value<QTextDocument*>());
                               });
    container->addDerivedKey(QStringLiteral("isEditable"),
                             [text](const ManagedObject& object) -> QVariant { return text(object)->isEditable(); });
    container->addDerivedKey(QStringLiteral("displayTextFullHeight"), [text](const ManagedObject& object) -> QVariant {
        return text(object)->displayTextFullHeight();
    });
    container->setCustomSetter(QStringLiteral("displayTextFullHeight"),
                               [mutableText](ManagedObject& object, const QVariant& value) {
                                   mutableText(object)->setDisplayTextFullHeight(value.toBool());
                               });
    container->addDerivedKey(
        QStringLiteral("textIsTallerThanOurMinimumHeight"),
        [text](const ManagedObject& object) -> QVariant { return text(object)->textIsTallerThanOurMinimumHeight(); });
    container->setCustomSetter(QStringLiteral("textIsTallerThanOurMinimumHeight"),
                               [mutableText](ManagedObject& object, const QVariant& value) {
                                   mutableText(object)->setTextIsTallerThanOurMinimumHeight(value.toBool());
                               });

    auto setFactory = [&model](const QString& name, EntityDescription::Factory factory) {
        // A name the model does not have is passed over silently. The two abstract bases get no
        // factory.
        if (EntityDescription* entity = model.entityNamed(name))
            entity->setFactory(std::move(factory));
    };
    setFactory(QUSynopsisEntityName, [] { return new QUSynopsisManagedObject; });
    setFactory(QUReviewEntityName, [] { return new QUReviewManagedObject; });
    setFactory(QUUserSynopsisEntityName, [] { return new QUUserSynopsisManagedObject; });
    setFactory(QUUserReviewEntityName, [] { return new QUUserReviewManagedObject; });
    if (EntityDescription* review = model.entityNamed(QUReviewEntityName)) {
        review->addDerivedKey(QUReviewImageKey, [](const ManagedObject& object) -> QVariant {
            const auto* reviewObject = dynamic_cast<const QUReviewManagedObject*>(&object);
            const QImage image = reviewObject ? reviewObject->image() : QImage();
            return image.isNull() ? QVariant() : QVariant(image);
        });
    }
    // These two entities have no stored "source", so the key is answered by source(); ordered
    // texts use their attribute of the same name.
    for (const QString& name : {QUUserSynopsisEntityName, QUUserReviewEntityName}) {
        if (EntityDescription* entity = model.entityNamed(name))
            entity->addDerivedKey(QUOrderedRichTextContainerSourceAttributeKey,
                                  [text](const ManagedObject& object) -> QVariant { return text(object)->source(); });
    }
}

QVariantMap QURichTextContainerManagedObject::attributeDictionary() const
{
    // Entries of the base class come first, and a stored attribute of the same name replaces them.
    QVariantMap record = QUAbstractManagedObject::attributeDictionary();
    for (const AttributeDescription* attribute : entity()->attributes()) {
        if (attribute->isTransient())
            continue;
        const QVariant value = valueForKey(attribute->name());
        // An unset attribute stays in the record as an explicit null, so its key is present either
        // way.
        record.insert(attribute->name(), !VariantValues::isNil(value) ? value : QVariant::fromValue(nullptr));
    }
    return record;
}

QString QURichTextContainerManagedObject::htmlString() const
{
    return primitiveValueForKey(QURichTextContainerHtmlStringAttributeKey).toString();
}

void QURichTextContainerManagedObject::setHtmlString(const QString& htmlString)
{
    // From here on a document handed out earlier by attributedString() is gone. Whatever reads the
    // text while the store is under way may fill the caches again, hence the second drop after it.
    dropCaches();
    // A null string clears the attribute, while an empty one is stored as an empty string.
    setStoredValueForKey(htmlString.isNull() ? QVariant() : QVariant(htmlString),
                         QURichTextContainerHtmlStringAttributeKey);
    dropCaches();
}

const QTextDocument* QURichTextContainerManagedObject::attributedString() const
{
    const QString html = htmlString();
    // QString's == treats null and empty as equal, so isNull() is compared as well. The flag is
    // needed beside the pointer because null is a valid cached result, meaning that there is no
    // text.
    if (attributedStringCached_ && cachedFrom_ == html && cachedFrom_.isNull() == html.isNull())
        return attributedString_.get();
    // The plain text goes too: it shares cachedFrom_, and once that names the new string an old
    // string_ would pass for current.
    dropCaches();
    cachedFrom_ = html;
    attributedStringCached_ = true;
    // An empty string gives no document, recognised RTF is read with its own formatting, and
    // everything else is parsed as simple HTML, the only case where baseTextAttributes() has a
    // say.
    std::unique_ptr<QTextDocument> document;
    if (html.isEmpty())
        document.reset();
    else if (RichText::isRtf(html))
        document = RichText::fromRtf(html.toUtf8());
    else
        document = MinimalHTMLReading::attributedStringByMinimallyParsingHTMLString(html, baseTextAttributes());
    // Markup that yields no characters counts as no text, so callers have to test only for null.
    if (document && document->isEmpty())
        document.reset();
    attributedString_ = std::move(document);
    return attributedString_.get();
}

void QURichTextContainerManagedObject::setAttributedString(const QTextDocument* attributedString)
{
    if (!attributedString || attributedString->isEmpty()) {
        setHtmlString(QString());
        return;
    }
    // The RTF is complete before setHtmlString drops the caches, so the container's own document
    // may be passed in.
    setHtmlString(QString::fromUtf8(RichText::toRtf(*attributedString)));
}

QString QURichTextContainerManagedObject::string() const
{
    const QString html = htmlString();
    if (stringCached_ && cachedFrom_ == html && cachedFrom_.isNull() == html.isNull())
        return string_;
    // Has to come before string_ is filled, because a rebuild in attributedString() drops all the
    // caches, string_ and its flag among them.
    const QTextDocument* document = attributedString();
    string_ = document ? RichText::plainText(*document) : QString();
    stringCached_ = true;
    return string_;
}

QString QURichTextContainerManagedObject::source() const
{
    const EntityDescription* description = entity();
    if (description && description->attributeNamed(QUOrderedRichTextContainerSourceAttributeKey))
        return primitiveValueForKey(QUOrderedRichTextContainerSourceAttributeKey).toString();
    return {};
}

void QURichTextContainerManagedObject::willTurnIntoFault()
{
    // Ends the life of the document handed out by attributedString(); the next read builds a new
    // one.
    dropCaches();
    QUAbstractManagedObject::willTurnIntoFault();
}

// Const because the const readers call it, on mutable members. Everything is cleared together
// since both results depend on the one cachedFrom_.
void QURichTextContainerManagedObject::dropCaches() const
{
    attributedString_.reset();
    string_.clear();
    cachedFrom_.clear();
    attributedStringCached_ = false;
    stringCached_ = false;
}
