#include "ProgramSupport.h"

#include <QByteArray>

#include <cstdio>
#include <exception>

namespace ProgramSupport {

void complain(const QString& program, const QString& message)
{
    const QByteArray line = (program + QStringLiteral(": ") + message + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

int guardedMain(const QString& program, const std::function<int()>& body)
{
    try {
        return body();
    } catch (const std::exception& exception) {
        complain(program, QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        complain(program, QStringLiteral("an unexpected failure"));
    }
    return 2;
}

void drawOffscreen()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace ProgramSupport
