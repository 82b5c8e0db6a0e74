#pragma once

#include "LibraryModel.h"
#include "MinimalHTMLReading.h"
#include "QUAbstractManagedObject.h"

#include <QString>

#include <memory>

class QTextDocument;

inline const QString QURichTextContainerEntityName = QStringLiteral("RichTextContainer");
inline const QString QUOrderedRichTextContainerEntityName = QStringLiteral("OrderedRichTextContainer");
inline const QString QURichTextContainerHtmlStringAttributeKey = QStringLiteral("htmlString");
inline const QString QURichTextContainerStringKey = QStringLiteral("string");
inline const QString QURichTextContainerAttributedStringKey = QStringLiteral("attributedString");

// A text that can be laid out in a box of a minimum height and grown to
// its full height.
class QUTextInBoxesProtocol {
public:
    virtual ~QUTextInBoxesProtocol() = default;
    virtual bool textIsTallerThanOurMinimumHeight() const = 0;
    virtual void setTextIsTallerThanOurMinimumHeight(bool taller) = 0;
    virtual bool displayTextFullHeight() const = 0;
    virtual void setDisplayTextFullHeight(bool fullHeight) = 0;
    // True for texts that are always shown whole (the setter is ignored).
    virtual bool alwaysDisplaysTextFullHeight() const { return false; }
};

// The base of an item's descriptive texts (catalogue synopses and reviews,
// the user's own description and review): one stored string, simple HTML
// as the catalogue sends it or RTF once the user has edited it, turned
// into styled text on demand and cached until it changes.
class QURichTextContainerManagedObject : public QUAbstractManagedObject, public QUTextInBoxesProtocol {
public:
    QURichTextContainerManagedObject();
    ~QURichTextContainerManagedObject() override;

    static LibraryModel::EntityClass entityClass();
    // Defines the rich-text entities: the abstract bases, "Synopsis",
    // "Review", "UserSynopsis" and "UserReview". Their owners (items and
    // catalogue cache entries) declare the relationships to them, both
    // sides.
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);

    bool isAutomaticallyDeleted() const override { return true; }
    // Every stored attribute of the entity by name.
    QVariantMap attributeDictionary() const override;

    QString htmlString() const;
    // Stores the text and drops the cached styled and plain text.
    void setHtmlString(const QString& htmlString);

    // The styled text, or null when it would be empty. Owned by the object
    // and valid until the text changes or the object turns into a fault.
    const QTextDocument* attributedString() const;
    // Stores the whole text as RTF; null or empty text stores nothing.
    void setAttributedString(const QTextDocument* attributedString);
    // The characters of the styled text; empty without text.
    QString string() const;

    // The look of text whose markup says nothing; null here.
    virtual const BaseTextAttributes* baseTextAttributes() const { return nullptr; }
    virtual bool isEditable() const { return false; }
    virtual QString source() const;

    bool textIsTallerThanOurMinimumHeight() const override { return textIsTaller_; }
    void setTextIsTallerThanOurMinimumHeight(bool taller) override { textIsTaller_ = taller; }
    bool displayTextFullHeight() const override { return displayTextFullHeight_; }
    void setDisplayTextFullHeight(bool fullHeight) override { displayTextFullHeight_ = fullHeight; }

    void willTurnIntoFault() override;

private:
    void dropCaches() const;

    mutable std::unique_ptr<QTextDocument> attributedString_;
    mutable QString string_;
    // The text the caches were made from: a change that bypassed the
    // setter (undo of a stored value, a refresh) still shows.
    mutable QString cachedFrom_;
    mutable bool attributedStringCached_ = false;
    mutable bool stringCached_ = false;
    bool textIsTaller_ = false;
    bool displayTextFullHeight_ = false;
};
