/*
 * Checks, cleans and shortens strings, and puts the shortening in front of the process's message
 * handler. The string functions keep no state; capLogLines() stores the handler it displaced in an
 * atomic, since log lines may come from several threads, and writeCappedLine() passes each
 * shortened line on to it.
 */
#include "SafeText.h"

#include <QStringDecoder>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace SafeText {

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString withoutControlCharacters(const QString& text)
{
    const auto first = std::find_if(text.cbegin(), text.cend(), isUnwantedControlCharacter);
    if (first == text.cend())
        return text;
    QString kept;
    kept.reserve(text.size() - 1);
    kept.append(text.constData(), first - text.cbegin());
    for (auto it = first + 1; it != text.cend(); ++it) {
        if (!isUnwantedControlCharacter(*it))
            kept.append(*it);
    }
    return kept;
}

QString capped(const QString& text, qsizetype maximum)
{
    if (text.size() <= maximum)
        return text;
    qsizetype cut = std::max<qsizetype>(maximum, 0);
    // With a maximum of 5 and a surrogate pair at indexes 4 and 5, the cut moves back to 4, and
    // both halves count as dropped.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral(" … (%1 more characters dropped)").arg(text.size() - cut);
}

namespace {

std::atomic<QtMessageHandler> handlerBeforeCap{nullptr};
std::atomic_flag capInstalled = ATOMIC_FLAG_INIT;

void writeCappedLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString line = capped(message);
    // Still null if another thread logs between the installing and the storing in capLogLines().
    if (const QtMessageHandler next = handlerBeforeCap.load())
        next(type, context, line);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(line));
}

}  // namespace

void capLogLines()
{
    if (capInstalled.test_and_set())
        return;
    handlerBeforeCap.store(qInstallMessageHandler(writeCappedLine));
}

}  // namespace SafeText
