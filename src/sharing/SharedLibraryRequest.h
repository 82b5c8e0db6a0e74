#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>

class SocketStream;

// One request of the sharing protocol from the client's side: connects
// (trying the addresses in turn), sends the code and payload, half-closes,
// and collects the answer until the server ends it. Never blocks: it ends
// with finished(), or with failed() when the connection breaks (a reset
// is not an answer), the answer grows past `maximumAnswerBytes`, or
// nothing moves for the idle time-out.
class SharedLibraryRequest : public QObject
{
    Q_OBJECT
public:
    SharedLibraryRequest(const QList<QHostAddress>& addresses, quint16 port, quint32 code, const QByteArray& payload,
                         qint64 maximumAnswerBytes, QObject* parent = nullptr);
    ~SharedLibraryRequest() override;

    void setIdleTimeoutMs(int ms) { m_idle.setInterval(ms); }
    void start();
    quint32 code() const { return m_code; }

signals:
    void finished(const QByteArray& answer);
    void failed(const QString& reason);

private:
    void connectNext();
    void fail(const QString& reason);

    QList<QHostAddress> m_addresses;
    quint16 m_port;
    quint32 m_code;
    QByteArray m_request;
    qint64 m_maximumAnswerBytes;
    std::unique_ptr<SocketStream> m_stream;
    bool m_connected = false;
    QByteArray m_answer;
    QTimer m_idle;
    bool m_done = false;
};
