#include "PrintEngineLoader.h"

#include "RunFolder.h"

#include <QDebug>
#include <QDir>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

// The module's bytes, placed in the program by PrintEngineModuleBytes.S.
extern "C" const char ql_print_engine_module[];
extern "C" const char ql_print_engine_module_end[];

namespace PrintEngineLoader {

namespace {

QString systemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// dlopen() and its factory; null with `error` set. Everything the module
// needs of the program comes through the factory, so it is loaded apart
// (RTLD_LOCAL) and at once (RTLD_NOW): a library it lacks is reported here,
// not at its first call.
PrintEngineFactory openModule(const QByteArray& path, QString* error)
{
    void* handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        *error = QStringLiteral("the module could not be loaded: %1")
                     .arg(QString::fromLocal8Bit(reason ? reason : "unknown reason"));
        return nullptr;
    }
    // Never closed: the engine's libraries start threads and register
    // handlers that outlive any use of it.
    auto factory = reinterpret_cast<PrintEngineFactory>(::dlsym(handle, QL_PRINT_ENGINE_FACTORY));
    if (!factory)
        *error = QStringLiteral("the module has no entry point %1").arg(QLatin1String(QL_PRINT_ENGINE_FACTORY));
    return factory;
}

PrintEngineFactory loadFromAnonymousFile(const QByteArray& bytes, QString* error)
{
    const int fd = ::memfd_create("quindle-print-engine", MFD_CLOEXEC);
    if (fd < 0) {
        *error = systemError("no anonymous file");
        return nullptr;
    }
    PrintEngineFactory factory = nullptr;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) || file.write(bytes) != bytes.size() ||
        !file.flush())
        *error = QStringLiteral("the module could not be written: %1").arg(file.errorString());
    else
        factory = openModule(QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd), error);
    file.close();
    // The loaded module keeps its own mapping of the file.
    ::close(fd);
    return factory;
}

PrintEngineFactory loadFromTemporaryFile(const QByteArray& bytes, QString* error)
{
    const QString name = QStringLiteral("print-engine-XXXXXX.so");
    QString pattern = RunFolder::filePath(name);
    if (pattern.isEmpty())
        pattern = QDir(QDir::tempPath()).filePath(name);
    // Readable by the user only, and gone once loaded.
    QTemporaryFile file(pattern);
    if (!file.open()) {
        *error = QStringLiteral("no temporary file for the module: %1").arg(file.errorString());
        return nullptr;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        *error = QStringLiteral("the module could not be written: %1").arg(file.errorString());
        return nullptr;
    }
    return openModule(QFile::encodeName(file.fileName()), error);
}

}  // namespace

QByteArray carriedModule()
{
    // The bytes stay in the program's read-only data: nothing is copied.
    return QByteArray::fromRawData(ql_print_engine_module, ql_print_engine_module_end - ql_print_engine_module);
}

PrintEngineFactory loadModule(const QByteArray& bytes, Place place, QString* error)
{
    QString ignored;
    QString& reason = error ? *error : ignored;
    if (bytes.isEmpty()) {
        reason = QStringLiteral("the program carries no print engine");
        return nullptr;
    }
    return place == Place::AnonymousFile ? loadFromAnonymousFile(bytes, &reason)
                                         : loadFromTemporaryFile(bytes, &reason);
}

std::unique_ptr<PrintEngine> makeEngine(QString* error)
{
    static std::once_flag once;
    static PrintEngineFactory factory = nullptr;
    static QString failure;
    std::call_once(once, [] {
        const QByteArray bytes = carriedModule();
        QString anonymous;
        factory = loadModule(bytes, Place::AnonymousFile, &anonymous);
        if (factory)
            return;
        QString temporary;
        factory = loadModule(bytes, Place::TemporaryFile, &temporary);
        if (factory) {
            qInfo().noquote() << "Printing: the web engine was loaded from a temporary file;" << anonymous;
            return;
        }
        failure = anonymous == temporary ? anonymous : anonymous + QStringLiteral("; ") + temporary;
        qWarning().noquote() << "Printing: the web engine could not be loaded:" << failure;
    });
    PrintEngine* engine = factory ? factory(PrintEngine::InterfaceVersion) : nullptr;
    if (!engine && error)
        *error = factory ? QStringLiteral("the module is of another version") : failure;
    return std::unique_ptr<PrintEngine>(engine);
}

}  // namespace PrintEngineLoader
