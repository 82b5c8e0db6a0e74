#include "RtfCodepages.h"

#include "MacRoman.h"

#include <QStringDecoder>

#include <unordered_map>

namespace {

// Windows-1252 bytes 0x80 to 0x9F; the five bytes the code page leaves
// undefined decode to the C1 control of the same value, as Windows does.
const char16_t kWindowsLatin1C1[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString decodeWindowsLatin1(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x80 && value < 0xA0)
            text.append(QChar(kWindowsLatin1C1[value - 0x80]));
        else
            text.append(QChar(char16_t(value)));
    }
    return text;
}

// The Symbol font puts its bullet where Windows-1252 has a middle dot; list
// bullets of word processors are written that way.
QString decodeSymbol(QByteArrayView bytes)
{
    QString text = QString::fromLatin1(bytes);
    text.replace(QChar(0x00B7), QChar(0x2022));
    return text;
}

QByteArray converterName(int codepage)
{
    switch (codepage) {
    case 437:
        return "IBM437";
    case 850:
        return "IBM850";
    case 852:
        return "IBM852";
    case 866:
        return "IBM866";
    case 932:
        return "Shift_JIS";
    case 936:
        return "GBK";
    case 949:
        return "windows-949";
    case 950:
        return "Big5";
    default:
        return "windows-" + QByteArray::number(codepage);
    }
}

}  // namespace

namespace RtfCodepages {

int codepageForCharset(int charset)
{
    switch (charset) {
    case 2:
        return symbol;
    case 77:
        return macRoman;
    case 128:
        return 932;
    case 129:
        return 949;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    case 254:
        return 437;
    case 255:
        return 850;
    default:
        return 0;  // ANSI (0), default (1) and the rest: the document's
    }
}

QString decode(QByteArrayView bytes, int codepage)
{
    switch (codepage) {
    case windowsLatin1:
        return decodeWindowsLatin1(bytes);
    case macRoman:
        return MacRoman::decode(bytes);
    case utf8:
        return QString::fromUtf8(bytes);
    case symbol:
        return decodeSymbol(bytes);
    default:
        break;
    }
    // Opening a converter costs more than most runs of text, so each
    // thread keeps the ones it has used.
    thread_local std::unordered_map<int, QStringDecoder> decoders;
    auto found = decoders.find(codepage);
    if (found == decoders.end()) {
        if (decoders.size() > 32)
            decoders.clear();
        found = decoders.emplace(codepage, QStringDecoder(converterName(codepage).constData())).first;
    }
    QStringDecoder& decoder = found->second;
    if (!decoder.isValid())
        return decodeWindowsLatin1(bytes);
    decoder.resetState();
    return decoder.decode(bytes);
}

std::optional<char> encodeWindowsLatin1(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (int i = 0; i < 32; ++i) {
        if (kWindowsLatin1C1[i] == c && c >= 0x100)
            return char(0x80 + i);
    }
    return std::nullopt;
}

}  // namespace RtfCodepages
