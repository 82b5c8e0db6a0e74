#pragma once

#include "ManagedObject.h"

class ManagedObjectModel;

inline const QString QULazyCoverImageDataEntityName = QStringLiteral("LazyCoverImageData");
inline const QString QULazyCoverImageDataCompressedImageDataAttributeKey = QStringLiteral("compressedImageData");

// The bytes of a cover picture exactly as downloaded or dropped (JPEG, PNG,
// GIF or whatever the image readers take), in a record of their own so the
// cover's row stays small; the bytes themselves are kept outside the row
// and loaded on first use. The cover's part of the model brings it along.
class QULazyCoverImageDataManagedObject : public ManagedObject {
public:
    static QString classEntityName() { return QULazyCoverImageDataEntityName; }
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);
};
