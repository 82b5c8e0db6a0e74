#pragma once

#include <QSizeF>

#include <optional>

class QUAbstractAmazonAttributesHolderManagedObject;

// The item's real-world size when it needs nothing more from the store (the
// cover it depends on, if any, is already read); nothing when computing it
// would read the cover. Views that show many items at once take this and
// ask for the rest a few at a time.
std::optional<QSizeF> realWorldSizeInInchesIfAtHand(const QUAbstractAmazonAttributesHolderManagedObject& holder);
