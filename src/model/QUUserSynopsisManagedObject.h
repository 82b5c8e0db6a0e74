/*
 * Shows the user's description in the catalogue description's look and at full height, but lets it
 * be edited. The look comes through a static call to QUSynopsisManagedObject, since the class does
 * not derive from it.
 */
#pragma once

#include "QUSynopsisManagedObject.h"

inline const QString QUUserSynopsisEntityName = QStringLiteral("UserSynopsis");

// The user's own description of an item; shown whole and editable.
class QUUserSynopsisManagedObject : public QURichTextContainerManagedObject {
public:
    static QString classEntityName() { return QUUserSynopsisEntityName; }

    const BaseTextAttributes* baseTextAttributes() const override
    {
        return QUSynopsisManagedObject::synopsisBaseTextAttributes();
    }
    bool displayTextFullHeight() const override { return true; }
    bool alwaysDisplaysTextFullHeight() const override { return true; }
    bool isEditable() const override { return true; }
    QString source() const override;
};
