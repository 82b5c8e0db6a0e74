#pragma once

#include "PhoneExchange.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>

#include <memory>

namespace referencephone {

// The library the tests pair, and the phone's own UUID.
inline const QString LibraryUuid = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
inline const QString PhoneUuid = QStringLiteral("7C9D2E1A-4B3F-4A6E-8D2C-1E5F6A7B8C9D");

}  // namespace referencephone

// The reference phone (reference_phone.py) run by Debian's python3 as a
// judge of the library's side of the phone sync: it listens on loopback,
// reports what it received as JSON lines, and sends requests on command.
class ReferencePhone
{
public:
    // `onHost` is a command prefix that runs it on another host (the test
    // kit's peer namespace); empty runs it here.
    explicit ReferencePhone(const QStringList& arguments = {}, const QStringList& onHost = {});
    ~ReferencePhone();

    // Whether it started and reported its port; otherwise why not.
    bool started(QString* why) const;
    quint16 port() const { return m_port; }
    // Where it listens on loopback.
    PhoneEndpoint endpoint() const;

    // Sends one command line (request-sync, forget, raw).
    void command(const QString& line);
    // The first event of that kind not taken yet, waiting for it.
    std::optional<QJsonObject> takeEvent(const QString& kind, int timeoutMs = 20000);
    // Every event so far, taken or not.
    QList<QJsonObject> events() const { return m_events; }

private:
    void readLines();

    std::unique_ptr<QProcess> m_process;
    QList<QJsonObject> m_events;
    QList<bool> m_taken;
    QByteArray m_partial;
    quint16 m_port = 0;
    QString m_failure;
};
