#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// One request of the sharing protocol from the client's side: connects
// (trying the addresses in turn), sends the code and payload, half-closes,
// and collects the answer until the server closes. Never blocks: it ends
// with finished() or failed(), the latter also when the answer grows past
// `maximumAnswerBytes` or nothing moves for the idle time-out.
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
    void sendRequest();
    void read();
    void ended();
    void fail(const QString& reason);

    QList<QHostAddress> m_addresses;
    quint16 m_port;
    quint32 m_code;
    QByteArray m_request;
    qint64 m_maximumAnswerBytes;
    QTcpSocket* m_socket = nullptr;
    QByteArray m_answer;
    QTimer m_idle;
    bool m_done = false;
    bool m_sentAll = false;
};
