#include "CSRegex.h"

#include "NamedException.h"

#include <QByteArray>

#include <locale.h>
#include <regex.h>

#include <mutex>
#include <vector>

namespace {

// Matching runs in a UTF-8 character locale of its own, so that "." and
// bracket lists take whole characters and no match starts or ends inside a
// multi-byte sequence, whatever locale the process was started in.
locale_t utf8Locale()
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK | LC_COLLATE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

class Utf8LocaleScope {
public:
    Utf8LocaleScope()
    {
        if (const locale_t locale = utf8Locale())
            previous_ = uselocale(locale);
    }
    ~Utf8LocaleScope()
    {
        if (previous_)
            uselocale(previous_);
    }
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

private:
    locale_t previous_ = locale_t(nullptr);
};

// Our option values are fixed; the C library numbers some flags differently
// (glibc swaps the values of REG_NOSUB and REG_NEWLINE).
int systemFlags(int options)
{
    int flags = REG_EXTENDED;
    if (options & CSRegex::IgnoreCase)
        flags |= REG_ICASE;
    if (options & CSRegex::NoGroupPositions)
        flags |= REG_NOSUB;
    if (options & CSRegex::NewlineSensitive)
        flags |= REG_NEWLINE;
    return flags;
}

[[noreturn]] void throwCompileFailure(const QString& pattern, const QString& message)
{
    throw NamedException(QStringLiteral("CSRegexException"),
                         QStringLiteral("Could not compile regex \"%1\": %2").arg(pattern, message));
}

void compile(regex_t* regex, const QString& pattern, const QByteArray& utf8, int flags)
{
    const Utf8LocaleScope scope;
    const int code = regcomp(regex, utf8.constData(), flags);
    if (code != 0) {
        char message[1024];
        regerror(code, regex, message, sizeof message);
        *regex = regex_t{};  // nothing left to free
        throwCompileFailure(pattern, QString::fromLocal8Bit(message));
    }
}

}  // namespace

struct CSRegex::Compiled {
    QString pattern;
    QByteArray utf8Pattern;
    int flags = 0;
    regex_t regex{};
    // With NoGroupPositions the system leaves match positions unset, so a
    // request for matched text compiles a second copy that records them.
    mutable std::once_flag positionsOnce;
    mutable std::unique_ptr<regex_t> positions;

    ~Compiled()
    {
        regfree(&regex);
        if (positions)
            regfree(positions.get());
    }

    const regex_t* regexWithPositions() const
    {
        if (!(flags & REG_NOSUB))
            return &regex;
        std::call_once(positionsOnce, [this] {
            auto withPositions = std::make_unique<regex_t>();
            compile(withPositions.get(), pattern, utf8Pattern, flags & ~REG_NOSUB);
            positions = std::move(withPositions);
        });
        return positions.get();
    }
};

namespace {

// Matches the whole of `utf8`, NUL bytes included, and fills `matches`
// (element 0 the whole match). False when nothing matched.
bool execute(const regex_t* regex, const QByteArray& utf8, std::vector<regmatch_t>& matches)
{
    for (regmatch_t& m : matches) {
        m.rm_so = -1;
        m.rm_eo = -1;
    }
    matches[0].rm_so = 0;
    matches[0].rm_eo = regoff_t(utf8.size());
    const Utf8LocaleScope scope;
    return regexec(regex, utf8.constData(), matches.size(), matches.data(), REG_STARTEND) == 0;
}

QString textAt(const QByteArray& utf8, const regmatch_t& match)
{
    if (match.rm_so < 0 || match.rm_eo < match.rm_so || match.rm_eo > utf8.size())
        return QStringLiteral("");
    return QString::fromUtf8(utf8.constData() + match.rm_so, qsizetype(match.rm_eo - match.rm_so));
}

}  // namespace

CSRegex CSRegex::regexWithPattern(const QString& pattern, int options)
{
    return CSRegex(pattern, options);
}

CSRegex::CSRegex(const QString& pattern, int options) : d_(std::make_unique<Compiled>())
{
    // The C interface ends a pattern at its first NUL; compiling what comes
    // before it would silently match something else.
    if (pattern.contains(QChar(u'\0')))
        throwCompileFailure(pattern, QStringLiteral("the pattern contains a NUL character"));
    d_->pattern = pattern;
    d_->utf8Pattern = pattern.toUtf8();
    d_->flags = systemFlags(options);
    compile(&d_->regex, pattern, d_->utf8Pattern, d_->flags);
}

CSRegex::~CSRegex() = default;
CSRegex::CSRegex(CSRegex&& other) noexcept = default;
CSRegex& CSRegex::operator=(CSRegex&& other) noexcept = default;

bool CSRegex::matchesString(const QString& string) const
{
    std::vector<regmatch_t> matches(1);
    return execute(&d_->regex, string.toUtf8(), matches);
}

std::optional<QString> CSRegex::matchedSubstringOfString(const QString& string) const
{
    const QByteArray utf8 = string.toUtf8();
    std::vector<regmatch_t> matches(1);
    if (!execute(d_->regexWithPositions(), utf8, matches))
        return std::nullopt;
    return textAt(utf8, matches[0]);
}

std::optional<QStringList> CSRegex::capturedSubstringsOfString(const QString& string) const
{
    const regex_t* regex = d_->regexWithPositions();
    const QByteArray utf8 = string.toUtf8();
    std::vector<regmatch_t> matches(regex->re_nsub + 1);
    if (!execute(regex, utf8, matches))
        return std::nullopt;
    QStringList texts;
    texts.reserve(qsizetype(matches.size()));
    for (const regmatch_t& match : matches)
        texts.append(textAt(utf8, match));
    return texts;
}
