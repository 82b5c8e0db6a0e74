#pragma once

#include "NetService.h"

#include <QPointer>

class FakePublication;
class FakeBrowser;
class FakeTxtMonitor;

// An in-process DNS-SD for tests: what is published through it is found
// by its browsers, resolves to the loopback address and its TXT changes
// reach its monitors, each report on a later turn of the event loop as a
// daemon's would be. Tests also announce services of other hosts, refuse
// TXT records, and make resolutions fail.
class FakeNetServiceBackend : public NetServiceBackend
{
    Q_OBJECT
public:
    explicit FakeNetServiceBackend(QObject* parent = nullptr);
    ~FakeNetServiceBackend() override;

    std::unique_ptr<NetServicePublication> publish(const QString& name, const QString& type, quint16 port,
                                                   const QByteArray& txtRecord) override;
    std::unique_ptr<NetServiceBrowser> browse(const QString& type) override;
    std::unique_ptr<NetServiceResolver> resolve(const NetServiceInstance& instance, int timeoutMs) override;
    std::unique_ptr<NetServiceTxtMonitor> monitorTxtRecord(const NetServiceInstance& instance) override;

    struct Service
    {
        NetServiceInstance instance;
        quint16 port = 0;
        QByteArray txtRecord;
        QHostAddress address = QHostAddress::LocalHost;
    };
    // Services published here or announced by the test, by instance.
    QList<Service> services() const;
    std::optional<Service> service(const QString& name) const;

    // A service of another host appears, changes its TXT record, or goes.
    void announce(const Service& service);
    void updateTxtRecord(const QString& name, const QString& type, const QByteArray& txtRecord);
    void withdraw(const QString& name, const QString& type);

    void setRefusesTxtRecords(bool refuses) { m_refusesTxtRecords = refuses; }
    void setResolutionFails(bool fails) { m_resolutionFails = fails; }

    // Used by the fake objects.
    bool refusesTxtRecords() const { return m_refusesTxtRecords; }
    void forget(FakeBrowser* browser);
    void forget(FakeTxtMonitor* monitor);
    void withdrawPublished(const NetServiceInstance& instance);

private:
    void later(std::function<void()> report);

    QList<Service> m_services;
    QList<FakeBrowser*> m_browsers;
    QList<FakeTxtMonitor*> m_monitors;
    bool m_refusesTxtRecords = false;
    bool m_resolutionFails = false;
    // Names taken are renamed as a daemon would, "Name #2".
    QString freeName(const QString& name, const QString& type) const;
};
