/*
 * Leaves a text report behind when the program dies from a fatal signal or an uncaught exception,
 * and finds and reads such reports later. install() does the work that needs the heap in advance
 * and keeps the results in the static `state`; until it has run, nothing is written. A signal,
 * std::terminate or terminateWithException() then fills `state.cause`, calls writeReport() and
 * ends the process with the default action. The reading half (reports(), readReport(),
 * shownReport()) does not touch `state` and works on any folder or path.
 */
#include "CrashReporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace {

// signalName() has a case for each of these; a signal added here alone would be reported as plain
// "signal".
const int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// A text assembled in a fixed buffer, for code that must not allocate.
template <size_t Size>
struct FixedText {
    // Bytes are undefined in a fresh local object until the first append() or clear(); from then
    // on data[length] is the terminating NUL and length stays below Size.
    char data[Size];
    size_t length = 0;

    void clear() { length = 0, data[0] = '\0'; }
    void append(const char* text, size_t count)
    {
        // One byte is kept for the NUL, and text that does not fit is cut without notice: with
        // Size 256 and 250 bytes held, 5 more go in. The cut counts bytes, so it may fall inside a
        // UTF-8 sequence.
        const size_t room = Size - 1 - length;
        if (count > room)
            count = room;
        std::memcpy(data + length, text, count);
        length += count;
        data[length] = '\0';
    }
    void append(const char* text) { append(text, std::strlen(text)); }
    void appendDecimal(unsigned long long value, int minimumDigits = 1)
    {
        char digits[24];
        int count = 0;
        // Digits come out lowest first, are padded with zeros at the high end and then written
        // backwards: 7 with two minimum digits is stored as "7", "0" and appended as "07". The do
        // loop makes zero yield one digit.
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0 && count < int(sizeof digits));
        while (count < minimumDigits && count < int(sizeof digits))
            digits[count++] = '0';
        while (count > 0)
            append(&digits[--count], 1);
    }
    void appendHex(unsigned long long value)
    {
        append("0x");
        char digits[16];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value > 0);
        while (count > 0)
            append(&digits[--count], 1);
    }
};

struct ReporterState {
    FixedText<4096> folder;  // ends in "/"
    FixedText<256> prefix;  // program name and "_"
    FixedText<8192> header;
    FixedText<8192> cause;
    void* frames[128];
    // Static because it is twice the size of the alternate stack the handlers run on; as a local
    // array it would overflow that stack.
    char maps[256 * 1024];
    // Set by the first report and never cleared, so a process writes at most one.
    volatile sig_atomic_t reporting = 0;
    bool installed = false;
};

ReporterState state;
// Handlers run here, so a crash from a blown stack can still be reported.
alignas(16) char alternateStack[128 * 1024];

// Civil date from days since the epoch (proleptic Gregorian), without the
// locale and time-zone machinery of gmtime.
void civilFromDays(long long days, long long* year, unsigned* month, unsigned* day)
{
    // Moves day 0 from 1970-01-01 to 1 March of year 0. With years starting in March the leap day
    // comes last and does not shift the months before it.
    days += 719468;
    // Division truncates toward zero, so negative days are lowered first to round down: -1 gives
    // era -1, not 0. An era is 400 years, 146097 days.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    // Takes out the leap days so that a plain division by 365 gives the year. For 1970-01-01, days
    // is 719468, era 4, dayOfEra 135080, and (135080 - 92 + 3 - 0) / 365 is 369.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0. Continuing the example, dayOfYear is 306 and monthIndex 10,
    // which is January, day 1; January and February belong to the next civil year, so 369 + 1600 +
    // 1 gives 1970.
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    *month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    *year = (long long)yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// "2026-12-13-072901": sorts as the moments it names.
template <size_t Size>
void appendStamp(FixedText<Size>& text, long long seconds)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Moments before 1970 leave a negative remainder; a day is borrowed so that -1 becomes
    // 23:59:59 of the day before.
    if (rest < 0)
        rest += 86400, --days;
    long long year;
    unsigned month, day;
    civilFromDays(days, &year, &month, &day);
    text.appendDecimal((unsigned long long)year, 4);
    text.append("-");
    text.appendDecimal(month, 2);
    text.append("-");
    text.appendDecimal(day, 2);
    text.append("-");
    text.appendDecimal((unsigned long long)(rest / 3600), 2);
    text.appendDecimal((unsigned long long)(rest / 60 % 60), 2);
    text.appendDecimal((unsigned long long)(rest % 60), 2);
}

// "<program>_<stamp>_<pid>.crash"; `prefix` is the program's name and "_".
template <size_t Size>
void appendReportName(FixedText<Size>& text, const char* prefix, size_t prefixLength, long long seconds,
                      unsigned long long pid)
{
    text.append(prefix, prefixLength);
    appendStamp(text, seconds);
    text.append("_");
    text.appendDecimal(pid);
    text.append(".crash");
}

void writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        // write() may take only part of the data, so the rest is offered again. An error other
        // than an interruption gives up quietly: a shortened report is still worth keeping.
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        length -= size_t(written);
    }
}

// The lines of /proc/self/maps whose mapping is executable: with the
// backtrace's addresses they say which code ran.
void writeExecutableMappings(int fd)
{
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    // The kernel hands this file out in pieces, so it is read until the end or until the buffer is
    // full; in the latter case the last line may be cut short.
    size_t filled = 0;
    for (;;) {
        const ssize_t count = ::read(maps, state.maps + filled, sizeof state.maps - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        filled += size_t(count);
        if (filled == sizeof state.maps)
            break;
    }
    ::close(maps);
    size_t start = 0;
    while (start < filled) {
        size_t end = start;
        while (end < filled && state.maps[end] != '\n')
            ++end;
        // "start-end perms offset device inode path"
        size_t perms = start;
        while (perms < end && state.maps[perms] != ' ')
            ++perms;
        // `perms` stands on the space before "r-xp", so the third character after it is the
        // execute flag. The bound keeps a truncated line from being read past its end.
        if (perms + 3 < end && state.maps[perms + 3] == 'x') {
            writeAll(fd, state.maps + start, end - start);
            writeAll(fd, "\n", 1);
        }
        start = end + 1;
    }
}

// Writes one report with `state.cause` as its cause. Only system calls and
// fixed buffers from here on: the heap may be what broke.
void writeReport()
{
    // A second fatal signal raised while a report is being written returns here, and its handler
    // goes on to end the process instead of starting over.
    if (!state.installed || state.reporting)
        return;
    state.reporting = 1;
    const long long now = (long long)::time(nullptr);
    FixedText<256> name;
    appendReportName(name, state.prefix.data, state.prefix.length, now, (unsigned long long)::getpid());
    FixedText<4096 + 256> finalPath;
    finalPath.append(state.folder.data, state.folder.length);
    finalPath.append(name.data, name.length);
    FixedText<4096 + 256> temporaryPath;
    temporaryPath.append(state.folder.data, state.folder.length);
    // reports() lists only names ending in ".crash", so an unfinished file stays out of sight. The
    // rename at the end, after the data is flushed, gives it its real name within the same folder.
    temporaryPath.append(".");
    temporaryPath.append(name.data, name.length);
    temporaryPath.append(".partial");

    const int fd = ::open(temporaryPath.data, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeAll(fd, state.header.data, state.header.length);
    FixedText<64> date;
    date.append("Date/Time:     ");
    appendStamp(date, now);
    date.append(" UTC\n\n");
    writeAll(fd, date.data, date.length);
    writeAll(fd, state.cause.data, state.cause.length);
    writeAll(fd, "\nBacktrace:\n", 12);
    // backtrace_symbols_fd() writes straight to the descriptor, whereas backtrace_symbols() would
    // allocate its result.
    const int frames = ::backtrace(state.frames, int(sizeof state.frames / sizeof state.frames[0]));
    ::backtrace_symbols_fd(state.frames, frames, fd);
    writeAll(fd, "\nExecutable mappings:\n", 22);
    writeExecutableMappings(fd);
    ::fsync(fd);
    ::close(fd);
    ::rename(temporaryPath.data, finalPath.data);
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void restoreDefaultAction(int signal)
{
    struct sigaction action;
    // Zeroing also clears sa_flags, so none of the flags set by install() survive.
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

void onFatalSignal(int signal, siginfo_t* info, void*)
{
    state.cause.clear();
    state.cause.append("Exception Type: ");
    state.cause.append(signalName(signal));
    state.cause.append(" (");
    state.cause.appendDecimal((unsigned long long)signal);
    state.cause.append(")\nException Address: ");
    // A null `info` prints as 0x0. The field is a fault address only for faults raised by the
    // processor, not for the SIGABRT of abort().
    state.cause.appendHex((unsigned long long)(uintptr_t)(info ? info->si_addr : nullptr));
    state.cause.append("\n");
    writeReport();
    // The signal is blocked while this handler runs: raised again with
    // its default action, it ends the process as soon as the handler
    // returns, with the status a crash gives.
    restoreDefaultAction(signal);
    ::raise(signal);
}

void setExceptionCause(const QString& name, const QString& reason)
{
    // Allocates, so it must not be called from a signal handler. Both texts go through one arg()
    // call: a "%2" inside `name` is then left alone instead of being replaced by the reason.
    const QByteArray text = QStringLiteral("*** Terminating app due to uncaught exception '%1', reason '*** %2'\n")
                                .arg(name, reason)
                                .toUtf8();
    state.cause.clear();
    state.cause.append(text.constData(), size_t(text.size()));
}

[[noreturn]] void abortWithoutSecondReport()
{
    // The report is written; the SIGABRT of abort() must not make another.
    restoreDefaultAction(SIGABRT);
    std::abort();
}

// An exception that left every handler. This runs on an intact stack with
// a working heap (nothing has crashed yet), so it may name the exception
// with allocating code before it writes.
[[noreturn]] void onTerminate()
{
    QString name = QStringLiteral("thrown");
    QString reason = QStringLiteral("an object that is no exception");
    // For `throw 42` the name becomes "int" and the default reason stays, since there is no what()
    // to ask.
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        name = QString::fromUtf8(status == 0 && demangled ? demangled : type->name());
        // __cxa_demangle() returns memory from malloc, or null on failure, in which case the
        // mangled name was used; free() accepts both.
        std::free(demangled);
    }
    if (std::exception_ptr current = std::current_exception()) {
        // Throwing it again is the way to reach its what(). The catch-all keeps the default reason
        // and stops other types from leaving this function, which would call terminate once more.
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& exception) {
            reason = QString::fromUtf8(exception.what());
        } catch (...) {
        }
    } else {
        name = QStringLiteral("std::terminate");
        reason = QStringLiteral("called without an exception");
    }
    setExceptionCause(name, reason);
    writeReport();
    abortWithoutSecondReport();
}

QString stateHome()
{
    const QString configured = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path is ignored, because it would make the folder depend on the current
    // directory.
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QStringLiteral("/.local/state");
}

QString operatingSystem()
{
    QString text = QSysInfo::prettyProductName();
    struct utsname names;
    if (::uname(&names) == 0)
        text += QStringLiteral(" (%1 %2 %3 %4)")
                    .arg(QString::fromUtf8(names.sysname), QString::fromUtf8(names.release),
                         QString::fromUtf8(names.version), QString::fromUtf8(names.machine));
    return text;
}

int findBuildId(struct dl_phdr_info* info, size_t, void* data)
{
    // The first object listed is the program itself.
    auto* out = static_cast<QString*>(data);
    for (int index = 0; index < info->dlpi_phnum; ++index) {
        const ElfW(Phdr)& header = info->dlpi_phdr[index];
        if (header.p_type != PT_NOTE)
            continue;
        const auto* note = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
        size_t offset = 0;
        while (offset + sizeof(ElfW(Nhdr)) <= header.p_memsz) {
            const auto* entry = reinterpret_cast<const ElfW(Nhdr)*>(note + offset);
            const size_t nameOffset = offset + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to a multiple of 4. For a note at offset 0 with
            // a 4-byte name and a 20-byte descriptor, the name is at 12, the descriptor at 16 and
            // the next note at 36.
            const size_t descriptorOffset = nameOffset + ((entry->n_namesz + 3) & ~size_t(3));
            const size_t next = descriptorOffset + ((entry->n_descsz + 3) & ~size_t(3));
            // Sizes that run past the segment end the search in it; the next note segment is still
            // tried.
            if (next > header.p_memsz)
                break;
            if (entry->n_type == NT_GNU_BUILD_ID && entry->n_namesz == 4
                && std::memcmp(note + nameOffset, "GNU", 4) == 0) {
                *out = QString::fromLatin1(
                    QByteArray(reinterpret_cast<const char*>(note + descriptorOffset), int(entry->n_descsz)).toHex());
                return 1;
            }
            offset = next;
        }
    }
    // A nonzero result stops dl_iterate_phdr(). Without it a program lacking a build ID would be
    // given that of one of its libraries; this way the string stays empty.
    return 1;
}

}  // namespace

QString CrashReporter::buildId()
{
    QString id;
    dl_iterate_phdr(findBuildId, &id);
    return id;
}

QString CrashReporter::reportFolder()
{
    return stateHome() + QStringLiteral("/Quindle Library 2/CrashReporter");
}

bool CrashReporter::isInstalled()
{
    return state.installed;
}

// May be called again: folder, prefix and header are rebuilt, while the handlers are set up only
// once.
void CrashReporter::install(const QString& programName, const QString& version)
{
    const QString folder = reportFolder();
    QDir().mkpath(folder);
    // writeReport() joins folder and file name without a separator, so the slash has to be here.
    const QByteArray folderBytes = QFile::encodeName(folder) + '/';
    state.folder.clear();
    state.folder.append(folderBytes.constData(), size_t(folderBytes.size()));
    const QByteArray prefix = QFile::encodeName(programName) + '_';
    state.prefix.clear();
    state.prefix.append(prefix.constData(), size_t(prefix.size()));
    const QByteArray header =
        QStringLiteral("Process:       %1 [%2]\n"
                       "Path:          %3\n"
                       "Version:       %4\n"
                       "Build ID:      %5\n"
                       "OS Version:    %6\n")
            .arg(programName)
            .arg(::getpid())
            .arg(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(), version, buildId(), operatingSystem())
            .toUtf8();
    state.header.clear();
    state.header.append(header.constData(), size_t(header.size()));
    if (state.installed)
        return;

    // backtrace() loads its unwinder on first use, which allocates: done
    // here, never in a dying process.
    ::backtrace(state.frames, 1);

    // An alternate stack belongs to the thread that sets it; on other threads the handler runs on
    // their own stack.
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
    for (const int signal : FatalSignals) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = onFatalSignal;
        // SA_ONSTACK selects the alternate stack, SA_SIGINFO supplies the address, and
        // SA_RESETHAND drops the handler on entry so that it cannot run twice for one signal.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    std::set_terminate(onTerminate);
    // Set last, since writeReport() takes it to mean that folder, prefix and header are ready.
    state.installed = true;
}

// For failures reported by the caller instead of thrown. It does not return: the process aborts
// even when no report could be written.
void CrashReporter::terminateWithException(const QString& name, const QString& reason)
{
    setExceptionCause(name, reason);
    writeReport();
    abortWithoutSecondReport();
}

QStringList CrashReporter::reports(const QString& folder, const QString& programName)
{
    QStringList found;
    const QString prefix = programName + QLatin1Char('_');
    const QDir directory(folder);
    // Sorting by name puts one program's reports oldest first, because the stamp follows the
    // prefix in fixed-width digits.
    for (const QFileInfo& entry :
         directory.entryInfoList({QStringLiteral("*.crash")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.fileName().startsWith(prefix))
            found.append(entry.absoluteFilePath());
    }
    return found;
}

// Shares appendReportName() with writeReport(), so both follow one pattern: "app", 0 and 42 give
// "app_1970-01-01-000000_42.crash".
QString CrashReporter::reportFileName(const QString& programName, qint64 stampUtc, qint64 pid)
{
    FixedText<256> name;
    const QByteArray prefix = (programName + QLatin1Char('_')).toUtf8();
    appendReportName(name, prefix.constData(), size_t(prefix.size()), stampUtc, (unsigned long long)pid);
    return QString::fromUtf8(name.data, int(name.length));
}

// `head` holds the first bytes of a report of `size` bytes. The result pairs the text with the
// number of bytes left out of it.
CrashReporter::ShownReport CrashReporter::shownReport(const QByteArray& head, qint64 size)
{
    qsizetype whole = head.size();
    if (size > head.size()) {
        // Back to the start of the last character; drop it when its bytes
        // run on past the cut.
        qsizetype start = whole;
        while (start > 0 && whole - start < 4 && (uchar(head.at(start - 1)) & 0xC0) == 0x80)
            --start;
        if (start > 0) {
            const uchar lead = uchar(head.at(start - 1));
            // The lead byte tells how long the character should be. If `head` is "a" and the first
            // two bytes of a three-byte character, `start` is 2 and 1 + 3 exceeds 3, so `whole`
            // drops to 1; with all three bytes present nothing is dropped.
            const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (start - 1 + length > whole)
                whole = start - 1;
        }
    }
    // Bytes of a dropped character count as left out too. The larger size keeps the count from
    // going negative when `size` is too small.
    return {QString::fromUtf8(head.constData(), whole), std::max<qint64>(size, head.size()) - whole};
}

// `error` must not be null; it is written only on failure.
std::optional<CrashReporter::ShownReport> CrashReporter::readReport(const QString& path, QString* error, qint64 limit)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        *error = info.exists() ? QStringLiteral("It is not a plain file.") : QStringLiteral("It does not exist.");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    // One byte beyond the limit says whether there is more, whatever size
    // the file claims.
    QByteArray head = file.read(std::max<qint64>(limit, 0) + 1);
    // An empty file is a valid, empty report; only a read error makes it a failure.
    if (head.isEmpty() && file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    // Some files claim a size of 0 yet have content, so the bytes read set a lower bound. With a
    // limit of 4 and a 10-byte ASCII file, 5 are read, 4 shown and 6 counted as left out.
    const qint64 size = std::max<qint64>(file.size(), head.size());
    head.truncate(std::min<qint64>(head.size(), std::max<qint64>(limit, 0)));
    return shownReport(head, size);
}
