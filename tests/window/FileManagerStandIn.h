#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

// The desktop's file manager as the session bus offers it
// (org.freedesktop.FileManager1), answering ShowItems and writing down
// what it was asked to show; on the bus while it lives.
class FileManagerStandIn : public QDBusVirtualObject {
public:
    static inline const QString Service = QStringLiteral("org.freedesktop.FileManager1");
    static inline const QString Path = QStringLiteral("/org/freedesktop/FileManager1");

    FileManagerStandIn() : bus_(QDBusConnection::sessionBus())
    {
        registered_ = bus_.registerVirtualObject(Path, this) && bus_.registerService(Service);
    }
    ~FileManagerStandIn() override
    {
        bus_.unregisterService(Service);
        bus_.unregisterObject(Path);
    }
    bool isRegistered() const { return registered_; }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != Service || message.member() != QStringLiteral("ShowItems"))
            return false;
        shown.append(message.arguments().value(0).toStringList());
        connection.send(message.createReply());
        return true;
    }

    QStringList shown;

private:
    QDBusConnection bus_;
    bool registered_ = false;
};
