#pragma once

#include "QUOrderedRichTextContainerManagedObject.h"

inline const QString QUSynopsisEntityName = QStringLiteral("Synopsis");

// A description of the product from the catalogue; shown whole, not
// editable.
class QUSynopsisManagedObject : public QUOrderedRichTextContainerManagedObject {
public:
    static QString classEntityName() { return QUSynopsisEntityName; }
    // "Helvetica" 12 points, dark grey, justified.
    static const BaseTextAttributes* synopsisBaseTextAttributes();

    const BaseTextAttributes* baseTextAttributes() const override { return synopsisBaseTextAttributes(); }
    bool displayTextFullHeight() const override { return true; }
    bool alwaysDisplaysTextFullHeight() const override { return true; }
    bool isEditable() const override { return false; }
};
