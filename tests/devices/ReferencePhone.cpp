/*
 * Runs the phone script as a child process and turns its standard output into JSON events that
 * tests can wait for. Output arrives through the event loop: readLines() cuts it into lines and
 * stores each as an event with a flag for whether it was taken, and takeEvent() waits until an
 * untaken one matches. Commands go the other way, over standard input. The constructor itself
 * waits for the "listening" event, so a non-zero port is the sign of a successful start.
 */
#include "ReferencePhone.h"

#include "TestSupport.h"

#include <QJsonDocument>

ReferencePhone::ReferencePhone(const QStringList& arguments, const QStringList& onHost)
    : m_process(std::make_unique<QProcess>())
{
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] { readLines(); });
    QStringList command = onHost + QStringList{testsupport::debianPython(),
                                               testsupport::sourcePath(QStringLiteral("tests/devices/reference_phone.py"))}
                          + arguments;
    const QString program = command.takeFirst();
    m_process->start(program, command);
    if (!m_process->waitForStarted(20000)) {
        m_failure = QStringLiteral("python3 did not start: ") + m_process->errorString();
        return;
    }
    if (const std::optional<QJsonObject> listening = takeEvent(QStringLiteral("listening")))
        m_port = quint16(listening->value(QStringLiteral("port")).toInt());
    else
        m_failure = QStringLiteral("the reference phone reported no port");
}

ReferencePhone::~ReferencePhone()
{
    if (m_process->state() != QProcess::NotRunning) {
        // The end of its input is the script's cue to finish; it is killed only if it has not done
        // so within five seconds.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

bool ReferencePhone::started(QString* why) const
{
    if (why)
        *why = m_failure;
    return m_port != 0;
}

PhoneEndpoint ReferencePhone::endpoint() const
{
    PhoneEndpoint phone;
    phone.addresses = {QHostAddress::LocalHost};
    phone.port = m_port;
    phone.localizedModel = QStringLiteral("iPhone");
    phone.name = QStringLiteral("Ann");
    return phone;
}

void ReferencePhone::command(const QString& line)
{
    m_process->write(line.toUtf8() + '\n');
}

void ReferencePhone::readLines()
{
    m_partial += m_process->readAllStandardOutput();
    qsizetype end;
    // A read can stop in the middle of a line; the unfinished rest stays in m_partial until its
    // newline arrives.
    while ((end = m_partial.indexOf('\n')) >= 0) {
        const QByteArray line = m_partial.left(end);
        m_partial.remove(0, end + 1);
        m_events.append(QJsonDocument::fromJson(line).object());
        m_taken.append(false);
    }
}

std::optional<QJsonObject> ReferencePhone::takeEvent(const QString& kind, int timeoutMs)
{
    std::optional<QJsonObject> found;
    testsupport::eventually(
        [&] {
            for (qsizetype i = 0; i < m_events.size(); ++i) {
                if (!m_taken[i] && m_events[i].value(QStringLiteral("event")).toString() == kind) {
                    m_taken[i] = true;
                    found = m_events[i];
                    return true;
                }
            }
            // Once the process has ended with nothing left to read, no further event can come, so
            // the wait ends early and `found` stays empty.
            return m_process->state() == QProcess::NotRunning && !m_process->bytesAvailable();
        },
        timeoutMs);
    return found;
}
