#pragma once

#include "AvahiQtPoll.h"
#include "NetService.h"

#include <avahi-client/client.h>

// DNS-SD through the system's avahi-daemon over its D-Bus interface. The
// client waits for a daemon that is not running yet and starts over when
// the daemon restarts; publications, browsers and monitors made meanwhile
// take effect once it runs.
class AvahiNetServiceBackend : public NetServiceBackend
{
    Q_OBJECT
public:
    explicit AvahiNetServiceBackend(QObject* parent = nullptr);
    ~AvahiNetServiceBackend() override;

    std::unique_ptr<NetServicePublication> publish(const QString& name, const QString& type, quint16 port,
                                                   const QByteArray& txtRecord) override;
    std::unique_ptr<NetServiceBrowser> browse(const QString& type) override;
    std::unique_ptr<NetServiceResolver> resolve(const NetServiceInstance& instance, int timeoutMs) override;
    std::unique_ptr<NetServiceTxtMonitor> monitorTxtRecord(const NetServiceInstance& instance) override;

    // The client while it talks to a running daemon, else nullptr.
    AvahiClient* runningClient() const { return m_running ? m_client : nullptr; }
    QString lastError() const { return m_lastError; }

signals:
    // The daemon is there (again): objects register what they hold.
    void clientRunning();
    // The client is about to be freed: objects drop their Avahi handles.
    void clientLost();

private:
    void startClient();
    void clientStateChanged(AvahiClient* client, int state);
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata);

    AvahiQtPoll m_poll;
    AvahiClient* m_client = nullptr;
    bool m_running = false;
    QString m_lastError;
};
