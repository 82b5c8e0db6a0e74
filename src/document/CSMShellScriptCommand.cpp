#include "CSMShellScriptCommand.h"

#include "DocumentLogging.h"

#include <QDebug>
#include <QFile>

namespace {

// Control lines sit near the top; a script larger than this is read only
// this far.
const qint64 MaximumScriptBytes = 1024 * 1024;

}  // namespace

QString CSMShellScriptCommand::fileContentsString() const
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDocument).noquote() << "Script" << filePath() << "cannot be read:" << file.errorString();
        return {};
    }
    return QString::fromUtf8(file.read(MaximumScriptBytes));
}
