#pragma once

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// What another program changed in a folder of records (cards, events), by
// record identifier. A list is absent when the change could not be told
// apart (the folder vanished or came back): then anything may have changed.
struct RecordChanges {
    std::optional<QStringList> inserted;
    std::optional<QStringList> updated;
    std::optional<QStringList> deleted;

    // The records of a folder as last seen: a digest of each record's text
    // and the file it lives in.
    struct Seen {
        bool available = false;
        QHash<QString, QByteArray> digests;
        QHash<QString, QString> paths;

        // Keeps, from `before`, the records of files that cannot be read
        // now: a file being rewritten by another program must not read as
        // its records deleted.
        template <typename IsUnreadable>
        void keepUnreadable(const Seen& before, IsUnreadable isUnreadable)
        {
            for (auto it = before.paths.cbegin(); it != before.paths.cend(); ++it) {
                if (!digests.contains(it.key()) && isUnreadable(it.value())) {
                    digests.insert(it.key(), before.digests.value(it.key()));
                    paths.insert(it.key(), it.value());
                }
            }
        }
    };

    // The changes from `before` to `after`; null when nothing changed.
    static std::optional<RecordChanges> between(const Seen& before, const Seen& after);
};
Q_DECLARE_METATYPE(RecordChanges)
