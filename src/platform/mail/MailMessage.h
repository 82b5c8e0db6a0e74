#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct MailRecipient {
    QString name;  // shown by the mail program when it can; may be empty
    QString address;
};

// A message to hand to the user's mail program. The mail program chooses
// the sender from its own accounts.
struct MailMessage {
    QString subject;
    QString body;
    QList<MailRecipient> to;
    QList<MailRecipient> cc;
    QList<MailRecipient> bcc;
    QStringList attachmentPaths;
};
