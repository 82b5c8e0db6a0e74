#pragma once

#include "QURichTextContainerManagedObject.h"

inline const QString QUOrderedRichTextContainerOrderAttributeKey = QStringLiteral("order");
inline const QString QUOrderedRichTextContainerSourceAttributeKey = QStringLiteral("source");

// The common base of the catalogue's texts, which keep their place among
// their entry's texts ("order") and the heading the catalogue gave them
// ("source").
class QUOrderedRichTextContainerManagedObject : public QURichTextContainerManagedObject { };
