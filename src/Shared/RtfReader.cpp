/*
 * Reads RTF bytes in one forward pass and inserts the styled text into a QTextDocument through a
 * cursor. A loop splits the input into braces, control words and text; braces push and pop a copy
 * of the formatting state, and control words change the copy on top. Text waits in two buffers,
 * first as undecoded bytes and then as a decoded run, and takes its formatting from the top state
 * when it is flushed. Both buffers must therefore be flushed before that state changes. Paragraph
 * marks are held back too, until more text or the end of the input shows what they stand for.
 */
#include "RtfReader.h"

#include "RtfCodepages.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QMap>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

// Numbers in RTF are 16- or 32-bit; anything longer is clamped here so that
// later arithmetic cannot overflow.
constexpr long long kParameterLimit = 1'000'000'000LL;
// Control words are at most 32 letters long.
constexpr int kKeywordLimit = 32;
// Indents and spacing beyond 22 inches are not meant.
constexpr int kTwipsLimit = 22 * 1440;
constexpr int kUnicodeSkipLimit = 16;

enum class Destination { Text, Skip, FontTable, ColorTable, FieldInstruction };

enum class Vertical { Normal, Super, Sub };

// The default values are what \plain returns to.
struct CharacterState {
    int font = -1;  // -1: the document's default font
    // Font size in halves of a point: 24 is 12 points.
    int halfPoints = 24;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool hidden = false;
    Vertical vertical = Vertical::Normal;
    int foreground = 0;  // colour table indexes; 0 is "automatic"
    int background = 0;
};

// Distances are in twips, twentieths of a point. The default values are what \pard returns to.
struct ParagraphState {
    Qt::Alignment alignment = Qt::AlignLeft;
    int leftTwips = 0;
    int rightTwips = 0;
    int firstLineTwips = 0;
    int beforeTwips = 0;
    int afterTwips = 0;
    bool rightToLeft = false;
};

// Everything that an opening brace copies and a closing brace drops, so a change made inside a
// group ends with that group. Whatever has to outlive its group, such as the font and colour
// tables, is kept in the parser instead.
struct GroupState {
    Destination destination = Destination::Text;
    CharacterState characters;
    ParagraphState paragraph;
    int unicodeSkip = 1;
    // Inherited by the instruction and result groups nested in the field, which is how both find
    // the same entry.
    int field = -1;  // index into the reader's fields
    QString href;  // inside a hyperlink field's result
    bool inUnicodeAlternative = false;  // inside \upr, waiting for \ud
    Destination beforeUnicodeAlternative = Destination::Text;
};

// One font of the font table. The name can arrive in several pieces, and nameComplete stops it
// from growing after its closing semicolon.
struct FontEntry {
    QString name;
    bool nameComplete = false;
    int codepage = 0;  // 0: the document's
    QFont::StyleHint hint = QFont::AnyStyle;
    bool hasHint = false;
};

// Kept outside the group state because the instruction is collected in one group and needed in a
// later sibling group.
struct Field {
    QString instruction;
};

// The meanings the parser acts on. Several spellings can share one, as the many underline styles
// do, since the result knows only one kind of underline.
enum class Word {
    // document
    Ansi,
    Mac,
    Pc,
    Pca,
    AnsiCodepage,
    DefaultFont,
    UnicodeSkip,
    Unicode,
    // destinations
    FontTable,
    ColorTable,
    SkippedDestination,
    FieldGroup,
    FieldInstruction,
    FieldResult,
    UnicodePair,
    UnicodeAlternative,
    Binary,
    // font table
    Font,
    FontCharset,
    FontCodepage,
    FamilyNil,
    FamilyRoman,
    FamilySwiss,
    FamilyModern,
    FamilyScript,
    FamilyDecor,
    FamilyTech,
    // colour table
    Red,
    Green,
    Blue,
    // characters
    Plain,
    Bold,
    Italic,
    Underline,
    UnderlineNone,
    Strike,
    Super,
    Sub,
    NoSuperSub,
    Up,
    Down,
    FontSize,
    Foreground,
    Background,
    Hidden,
    // paragraphs
    Pard,
    Par,
    Line,
    Tab,
    Cell,
    Row,
    AlignLeft,
    AlignRight,
    AlignCenter,
    AlignJustify,
    LeftIndent,
    RightIndent,
    FirstIndent,
    SpaceBefore,
    SpaceAfter,
    LeftToRight,
    RightToLeft,
    // special characters
    Character,
};

struct WordInfo {
    Word word;
    char16_t character = 0;  // for Word::Character
};

// Built on the first call and shared from then on. The keys are views of string literals, which
// live as long as the program; a key made from a temporary string would dangle. Lookup is
// case-sensitive.
const std::unordered_map<std::string_view, WordInfo>& words()
{
    static const std::unordered_map<std::string_view, WordInfo> table = [] {
        std::unordered_map<std::string_view, WordInfo> t = {
            {"ansi", {Word::Ansi}},
            {"mac", {Word::Mac}},
            {"pc", {Word::Pc}},
            {"pca", {Word::Pca}},
            {"ansicpg", {Word::AnsiCodepage}},
            {"deff", {Word::DefaultFont}},
            {"uc", {Word::UnicodeSkip}},
            {"u", {Word::Unicode}},
            {"fonttbl", {Word::FontTable}},
            {"colortbl", {Word::ColorTable}},
            {"field", {Word::FieldGroup}},
            {"fldinst", {Word::FieldInstruction}},
            {"fldrslt", {Word::FieldResult}},
            {"upr", {Word::UnicodePair}},
            {"ud", {Word::UnicodeAlternative}},
            {"bin", {Word::Binary}},
            {"f", {Word::Font}},
            {"fcharset", {Word::FontCharset}},
            {"cpg", {Word::FontCodepage}},
            {"fnil", {Word::FamilyNil}},
            {"froman", {Word::FamilyRoman}},
            {"fswiss", {Word::FamilySwiss}},
            {"fmodern", {Word::FamilyModern}},
            {"fscript", {Word::FamilyScript}},
            {"fdecor", {Word::FamilyDecor}},
            {"ftech", {Word::FamilyTech}},
            {"fbidi", {Word::FamilyNil}},
            {"red", {Word::Red}},
            {"green", {Word::Green}},
            {"blue", {Word::Blue}},
            {"plain", {Word::Plain}},
            {"b", {Word::Bold}},
            {"i", {Word::Italic}},
            {"ul", {Word::Underline}},
            {"uld", {Word::Underline}},
            {"uldash", {Word::Underline}},
            {"uldashd", {Word::Underline}},
            {"uldashdd", {Word::Underline}},
            {"uldb", {Word::Underline}},
            {"ulth", {Word::Underline}},
            {"ulw", {Word::Underline}},
            {"ulwave", {Word::Underline}},
            {"ulhwave", {Word::Underline}},
            {"ululdbwave", {Word::Underline}},
            {"ulnone", {Word::UnderlineNone}},
            {"strike", {Word::Strike}},
            {"striked", {Word::Strike}},
            {"super", {Word::Super}},
            {"sub", {Word::Sub}},
            {"nosupersub", {Word::NoSuperSub}},
            {"up", {Word::Up}},
            {"dn", {Word::Down}},
            {"fs", {Word::FontSize}},
            {"cf", {Word::Foreground}},
            {"cb", {Word::Background}},
            {"highlight", {Word::Background}},
            {"chcbpat", {Word::Background}},
            {"v", {Word::Hidden}},
            {"pard", {Word::Pard}},
            {"par", {Word::Par}},
            {"sect", {Word::Par}},
            {"page", {Word::Par}},
            {"row", {Word::Row}},
            {"nestrow", {Word::Row}},
            {"cell", {Word::Cell}},
            {"nestcell", {Word::Cell}},
            {"line", {Word::Line}},
            {"tab", {Word::Tab}},
            {"ql", {Word::AlignLeft}},
            {"qr", {Word::AlignRight}},
            {"qc", {Word::AlignCenter}},
            {"qj", {Word::AlignJustify}},
            {"qd", {Word::AlignJustify}},
            {"li", {Word::LeftIndent}},
            {"lin", {Word::LeftIndent}},
            {"ri", {Word::RightIndent}},
            {"rin", {Word::RightIndent}},
            {"fi", {Word::FirstIndent}},
            {"sb", {Word::SpaceBefore}},
            {"sa", {Word::SpaceAfter}},
            {"ltrpar", {Word::LeftToRight}},
            {"rtlpar", {Word::RightToLeft}},
            {"emdash", {Word::Character, 0x2014}},
            {"endash", {Word::Character, 0x2013}},
            {"emspace", {Word::Character, 0x2003}},
            {"enspace", {Word::Character, 0x2002}},
            {"qmspace", {Word::Character, 0x2005}},
            {"bullet", {Word::Character, 0x2022}},
            {"lquote", {Word::Character, 0x2018}},
            {"rquote", {Word::Character, 0x2019}},
            {"ldblquote", {Word::Character, 0x201C}},
            {"rdblquote", {Word::Character, 0x201D}},
            {"zwj", {Word::Character, 0x200D}},
            {"zwnj", {Word::Character, 0x200C}},
            {"ltrmark", {Word::Character, 0x200E}},
            {"rtlmark", {Word::Character, 0x200F}},
        };
        // Destinations whose contents are never text of the document, even
        // when the writer did not mark them as ignorable.
        for (const char* name : {"stylesheet",
                                 "info",
                                 "pict",
                                 "object",
                                 "objdata",
                                 "result",
                                 "header",
                                 "headerl",
                                 "headerr",
                                 "headerf",
                                 "footer",
                                 "footerl",
                                 "footerr",
                                 "footerf",
                                 "footnote",
                                 "annotation",
                                 "atnid",
                                 "atnauthor",
                                 "xe",
                                 "tc",
                                 "txe",
                                 "rxe",
                                 "listtable",
                                 "listoverridetable",
                                 "revtbl",
                                 "rsidtbl",
                                 "filetbl",
                                 "pgdsctbl",
                                 "nonshppict",
                                 "shp",
                                 "shpinst",
                                 "shptxt",
                                 "datafield",
                                 "template",
                                 "ftnsep",
                                 "ftnsepc",
                                 "ftncn",
                                 "aftnsep",
                                 "aftnsepc",
                                 "aftncn",
                                 "pn",
                                 "themedata",
                                 "colorschememapping",
                                 "latentstyles",
                                 "datastore",
                                 "xmlnstbl",
                                 "mmathPr",
                                 "generator",
                                 "userprops",
                                 "docvar",
                                 "private",
                                 "bkmkstart",
                                 "bkmkend",
                                 "fldtype",
                                 "formfield"}) {
            // emplace does not replace an entry, so a name already listed above would keep its
            // meaning there.
            t.emplace(name, WordInfo{Word::SkippedDestination});
        }
        return t;
    }();
    return table;
}

// Takes the wide type so that the value is limited before it is narrowed to int. The limit is 22 *
// 1440 = 31680 twips either way.
int clampTwips(long long value)
{
    return int(std::clamp<long long>(value, -kTwipsLimit, kTwipsLimit));
}

// The address of a HYPERLINK field instruction: its first argument, quoted
// or not, with a "\l" bookmark as the fragment. Empty for other fields.
QString hyperlinkTarget(const QString& instruction)
{
    // For example, HYPERLINK "a.html" \l "b" gives a.html#b.
    const QString text = instruction.trimmed();
    static const QString keyword = QStringLiteral("HYPERLINK");
    // Field names are matched in any letter case. An empty result tells the caller that the field
    // is no link.
    if (!text.startsWith(keyword, Qt::CaseInsensitive))
        return {};
    qsizetype i = keyword.size();
    // Shares i with the loop below and leaves it just past the argument, so each call moves on
    // through the text.
    auto readArgument = [&]() {
        while (i < text.size() && text[i].isSpace())
            ++i;
        QString argument;
        if (i < text.size() && text[i] == u'"') {
            const qsizetype end = text.indexOf(u'"', i + 1);
            // A quote that is never closed takes the rest of the instruction as its argument.
            const qsizetype stop = end < 0 ? text.size() : end;
            argument = text.mid(i + 1, stop - i - 1);
            i = end < 0 ? text.size() : end + 1;
        } else {
            const qsizetype start = i;
            while (i < text.size() && !text[i].isSpace())
                ++i;
            argument = text.mid(start, i - start);
        }
        return argument;
    };
    QString address;
    QString bookmark;
    while (i < text.size()) {
        while (i < text.size() && text[i].isSpace())
            ++i;
        if (i >= text.size())
            break;
        // Switches start with a backslash, which arrives here already unescaped. Those that take
        // an argument must have it read along with them, or the tooltip of \o or the frame name of
        // \t would be taken for the address. Other switches are passed over by their two
        // characters alone.
        if (text[i] == u'\\' && i + 1 < text.size()) {
            const QChar option = text[i + 1];
            i += 2;
            if (option == u'l')
                bookmark = readArgument();
            else if (option == u'o' || option == u't')
                readArgument();
            continue;
        }
        const QString argument = readArgument();
        // The first argument outside the switches wins; later ones are read and dropped.
        if (address.isEmpty())
            address = argument;
    }
    // A link within the document has a bookmark but no address and becomes just "#b".
    if (!bookmark.isEmpty())
        address += u'#' + bookmark;
    return address;
}

// Holds the state of one pass over one input, so a new parser is needed for each read. The input
// bytes and the cursor are borrowed and must outlive run().
class Parser {
public:
    Parser(QByteArrayView input, QTextCursor& cursor, int maximumNesting)
        : input_(input), cursor_(cursor), maximumNesting_(std::max(1, maximumNesting))
    {
        // The base state stands for the input outside all braces. It is never popped, so the stack
        // always has a top, even for input without any group.
        stack_.append(GroupState{});
    }

    void run()
    {
        const qsizetype size = input_.size();
        while (pos_ < size) {
            const char c = input_[pos_];
            if (c == '{') {
                ++pos_;
                openGroup();
            } else if (c == '}') {
                ++pos_;
                // Bytes after the closing brace of the document are not read.
                if (closeGroup())
                    break;
            } else if (c == '\\') {
                ++pos_;
                readControl();
            } else if (c == '\r' || c == '\n' || c == '\0') {
                ++pos_;
            } else if (c == '\t') {
                ++pos_;
                if (!consumeSkipped())
                    character(u'\t');
            } else {
                ++pos_;
                byte(c);
            }
        }
        // Reached at the closing brace and at a premature end of the input alike, so a truncated
        // document keeps the text read so far.
        finish();
    }

private:
    GroupState& state() { return stack_.last(); }

    // --- groups -----------------------------------------------------------

    void openGroup()
    {
        flush();
        skipRemaining_ = 0;
        ignorableNext_ = false;
        // Groups beyond the limit are counted but get no state, and their contents are dropped.
        // With a limit of 2, the third nested brace sets overflow_ to 1 and its closing brace sets
        // it back to 0, while the stack stays at three entries: the base and two groups.
        if (overflow_ > 0 || stack_.size() > maximumNesting_) {
            ++overflow_;
            return;
        }
        GroupState inner = stack_.last();  // copied first: appending may move the list
        stack_.append(std::move(inner));
    }

    // True when the document's outermost group has closed.
    bool closeGroup()
    {
        // Has to come before the pop, because the buffered text takes its format and destination
        // from the group that is closing.
        flush();
        skipRemaining_ = 0;
        ignorableNext_ = false;
        // Closing braces pay off the uncounted groups first, which keeps the remaining ones
        // matched with the stack.
        if (overflow_ > 0) {
            --overflow_;
            return false;
        }
        if (stack_.size() <= 1)
            return false;  // a stray brace before the document began
        // A font name that never met its semicolon counts as finished at the brace.
        if (FontEntry* font = tableFont(); font && !font->nameComplete) {
            font->name = font->name.trimmed();
            font->nameComplete = true;
        }
        // Text between two font entries then belongs to no font instead of being added to the last
        // one.
        if (state().destination == Destination::FontTable)
            currentFont_ = -1;
        stack_.removeLast();
        // Until \rtf has been read, closing a top-level group does not end the document, so groups
        // in front of it do not stop the reading.
        return stack_.size() == 1 && sawDocument_;
    }

    // --- tokens -----------------------------------------------------------

    void readControl()
    {
        const qsizetype size = input_.size();
        // A lone backslash at the end of the input has nothing to escape.
        if (pos_ >= size)
            return;
        const char first = input_[pos_];
        if (isLetter(first)) {
            const qsizetype start = pos_;
            while (pos_ < size && isLetter(input_[pos_]))
                ++pos_;
            // Keeps one letter more than the limit, so that an overlong word stays longer than any
            // legal one and cannot be cut down to a known name.
            const std::string_view name(input_.data() + start,
                                        size_t(std::min<qsizetype>(pos_ - start, kKeywordLimit + 1)));
            bool hasParameter = false;
            bool negative = false;
            long long parameter = 0;
            // A minus is a sign only with a digit after it. In \b-x it stays in the input, and the
            // text "-x" follows a plain \b.
            if (pos_ < size && input_[pos_] == '-' && pos_ + 1 < size && isDigit(input_[pos_ + 1])) {
                negative = true;
                ++pos_;
            }
            while (pos_ < size && isDigit(input_[pos_])) {
                hasParameter = true;
                // Limiting the value after each digit keeps the next multiplication by ten within
                // range, however many digits follow.
                parameter = std::min(parameter * 10 + (input_[pos_] - '0'), kParameterLimit);
                ++pos_;
            }
            if (negative)
                parameter = -parameter;
            // One space after a control word belongs to the word and is swallowed; a second one is
            // text.
            if (pos_ < size && input_[pos_] == ' ')
                ++pos_;
            controlWord(name, hasParameter, parameter);
            return;
        }
        ++pos_;
        switch (first) {
        case '\'': {
            // Two hex digits; a lone digit (a truncated escape) is dropped.
            int value = 0;
            int digits = 0;
            while (digits < 2 && pos_ < size && hexValue(input_[pos_]) >= 0) {
                // For example, \'e9 gives 14 * 16 + 9 = 233, which the current code page turns
                // into a character later.
                value = value * 16 + hexValue(input_[pos_]);
                ++pos_;
                ++digits;
            }
            if (digits < 2)
                value = -1;
            if (consumeSkipped() || value < 0)
                return;
            // The fallback count was already checked above; counting again here would drop one
            // token too many.
            byte(char(value), false);
            return;
        }
        case '\\':
        case '{':
        case '}':
            // Escaped braces and backslashes are ordinary text bytes, and byte() does the fallback
            // check for them.
            byte(first);
            return;
        case '*':
            // Marks the next control word as the start of a group that may be ignored. Text or a
            // brace in between cancels the mark.
            ignorableNext_ = true;
            return;
        default:
            break;
        }
        if (consumeSkipped())
            return;
        switch (first) {
        case '~':
            character(0x00A0);
            break;
        case '-':
            character(0x00AD);
            break;
        case '_':
            character(0x2011);
            break;
        // An escaped line break means \par. For CR LF the escape takes the CR and the main loop
        // drops the LF, so one paragraph ends and not two.
        case '\n':
        case '\r':
            paragraphEnd();
            break;
        default:
            break;  // \| \: and the like carry nothing we show
        }
    }

    void controlWord(std::string_view name, bool hasParameter, long long parameter)
    {
        // Read and cleared before the early returns below, since the mark applies to this one word
        // and must not leak to a later one.
        const bool ignorable = std::exchange(ignorableNext_, false);
        const auto found = words().find(name);
        if (found != words().end() && found->second.word == Word::Binary) {
            // Binary data is skipped whatever the group; it may hold braces.
            flush();
            // A negative or oversized length must not move the position outside the input: \bin500
            // with 20 bytes left skips 20.
            const qsizetype count = qsizetype(std::clamp<long long>(parameter, 0, input_.size() - pos_));
            pos_ += count;
            // The word and all its data together count as one fallback token.
            consumeSkipped();
            return;
        }
        if (consumeSkipped())
            return;
        // Earlier text has to be inserted before the word changes anything: in "a\b c" the "a"
        // would otherwise turn bold. The colour table relies on this as well, since the semicolon
        // before \red must close the previous entry first.
        flush();
        if (overflow_ > 0)
            return;
        // \rtf is not in the table, so setting this is all it does here.
        if (name == "rtf")
            sawDocument_ = true;
        // An unknown word is ignored while the text after it is still read. Marked with \*, it
        // makes the rest of its group skipped.
        if (found == words().end()) {
            if (ignorable)
                enter(Destination::Skip);
            return;
        }
        const WordInfo& info = found->second;
        // Inside a skipped destination nothing applies, except the Unicode
        // half of a \upr pair, which turns reading back on.
        if (state().destination == Destination::Skip && info.word != Word::UnicodeAlternative)
            return;
        if (ignorable && info.word != Word::FieldInstruction && info.word != Word::UnicodeAlternative) {
            enter(Destination::Skip);
            return;
        }
        apply(info, hasParameter, parameter);
    }

    void apply(const WordInfo& info, bool hasParameter, long long parameter)
    {
        // The references below stay valid through the switch because no case pushes or pops a
        // group.
        GroupState& s = state();
        CharacterState& ch = s.characters;
        ParagraphState& para = s.paragraph;
        // Switches such as \b are on without a number or with any number but 0: \b and \b1 turn
        // bold on, \b0 turns it off.
        const bool on = !hasParameter || parameter != 0;
        const int value = int(std::clamp<long long>(parameter, -kParameterLimit, kParameterLimit));
        switch (info.word) {
        case Word::Ansi:
            codepage_ = RtfCodepages::windowsLatin1;
            break;
        case Word::Mac:
            codepage_ = RtfCodepages::macRoman;
            break;
        case Word::Pc:
            codepage_ = 437;
            break;
        case Word::Pca:
            codepage_ = 850;
            break;
        case Word::AnsiCodepage:
            if (value > 0)
                codepage_ = value;
            break;
        case Word::DefaultFont:
            defaultFont_ = value;
            break;
        case Word::UnicodeSkip:
            s.unicodeSkip = std::clamp(value, 0, kUnicodeSkipLimit);
            break;
        case Word::Unicode: {
            if (!hasParameter)
                break;
            // Code units are written as signed 16-bit numbers.
            const auto code = (value < -32768 || value > 65535) ? char16_t(QChar::ReplacementCharacter)
                                                                : char16_t(value < 0 ? value + 65536 : value);
            character(code);
            skipRemaining_ = s.unicodeSkip;
            break;
        }
        case Word::FontTable:
            enter(Destination::FontTable);
            break;
        case Word::ColorTable:
            // When the word is ignored, the colours read so far stay as they are.
            if (enter(Destination::ColorTable)) {
                colors_.clear();
                pendingColor_ = PendingColor{};
            }
            break;
        case Word::SkippedDestination:
            enter(Destination::Skip);
            break;
        case Word::FieldGroup:
            // Fields inside tables, instructions or skipped groups are not recorded.
            if (s.destination != Destination::Text)
                break;
            fields_.append(Field{});
            s.field = int(fields_.size() - 1);
            break;
        case Word::FieldInstruction:
            // Without a field to belong to, the instruction is skipped, or it would show up as
            // text.
            enter((s.field >= 0 && s.destination == Destination::Text) ? Destination::FieldInstruction
                                                                       : Destination::Skip);
            break;
        case Word::FieldResult:
            // Relies on the instruction group coming first; its closing brace has flushed the
            // whole instruction by now. For a field that is no hyperlink the address is empty, and
            // the result reads as ordinary text.
            if (s.field >= 0 && s.destination == Destination::Text)
                s.href = hyperlinkTarget(fields_[s.field].instruction);
            break;
        case Word::UnicodePair:
            // The group holds an 8-bit rendering and, in \ud, the Unicode
            // one; only the latter is read.
            if (const Destination before = s.destination; enter(Destination::Skip)) {
                s.beforeUnicodeAlternative = before;
                s.inUnicodeAlternative = true;
            }
            break;
        case Word::UnicodeAlternative:
            if (s.inUnicodeAlternative) {
                s.destination = s.beforeUnicodeAlternative;
                s.inUnicodeAlternative = false;
            }
            break;
        case Word::Binary:
            break;  // handled before
        case Word::Font:
            // The same word starts an entry inside the font table and selects a font elsewhere.
            // Starting an entry again under a used number replaces the earlier one.
            if (s.destination == Destination::FontTable) {
                currentFont_ = value;
                fonts_[value] = FontEntry{};
            } else {
                ch.font = value;
            }
            break;
        case Word::FontCharset:
            if (FontEntry* font = tableFont())
                font->codepage = RtfCodepages::codepageForCharset(value);
            break;
        case Word::FontCodepage:
            // Zero is ruled out because a stored 0 means the code page of the document.
            if (FontEntry* font = tableFont(); font && value > 0)
                font->codepage = value;
            break;
        case Word::FamilyNil:
            setHint(QFont::AnyStyle, false);
            break;
        case Word::FamilyRoman:
            setHint(QFont::Serif, true);
            break;
        case Word::FamilySwiss:
            setHint(QFont::SansSerif, true);
            break;
        case Word::FamilyModern:
            setHint(QFont::TypeWriter, true);
            break;
        case Word::FamilyScript:
            setHint(QFont::Cursive, true);
            break;
        case Word::FamilyDecor:
            setHint(QFont::Decorative, true);
            break;
        case Word::FamilyTech:
            setHint(QFont::AnyStyle, false);
            break;
        case Word::Red:
            pendingColor_.red = std::clamp(value, 0, 255);
            // Tells black from automatic: "\red0\green0\blue0;" is a real colour, a bare ";" is
            // not.
            pendingColor_.set = true;
            break;
        case Word::Green:
            pendingColor_.green = std::clamp(value, 0, 255);
            pendingColor_.set = true;
            break;
        case Word::Blue:
            pendingColor_.blue = std::clamp(value, 0, 255);
            pendingColor_.set = true;
            break;
        case Word::Plain:
            // The address of a link is kept in the group and not in the character state, so \plain
            // inside a link does not end it.
            ch = CharacterState{};
            break;
        case Word::Bold:
            ch.bold = on;
            break;
        case Word::Italic:
            ch.italic = on;
            break;
        case Word::Underline:
            ch.underline = on;
            break;
        case Word::UnderlineNone:
            ch.underline = false;
            break;
        case Word::Strike:
            ch.strike = on;
            break;
        case Word::Super:
            ch.vertical = Vertical::Super;
            break;
        case Word::Sub:
            ch.vertical = Vertical::Sub;
            break;
        case Word::NoSuperSub:
            ch.vertical = Vertical::Normal;
            break;
        case Word::Up:
            ch.vertical = (hasParameter && value == 0) ? Vertical::Normal : Vertical::Super;
            break;
        case Word::Down:
            ch.vertical = (hasParameter && value == 0) ? Vertical::Normal : Vertical::Sub;
            break;
        case Word::FontSize:
            // \fs25 is 12.5 points. A missing, zero or negative size falls back to 12 points, and
            // the cap of 3276 is 1638 points.
            ch.halfPoints = (hasParameter && value > 0) ? std::min(value, 3276) : 24;
            break;
        case Word::Foreground:
            // Negative indexes become 0, the automatic colour.
            ch.foreground = std::max(value, 0);
            break;
        case Word::Background:
            ch.background = std::max(value, 0);
            break;
        case Word::Hidden:
            ch.hidden = on;
            break;
        case Word::Pard:
            para = ParagraphState{};
            break;
        case Word::Par:
        // Tables are flattened: each cell ends with a tab and each row with a paragraph mark, so
        // "a\cell b\cell\row" reads as one line of two tabbed entries.
        case Word::Row:
            paragraphEnd();
            break;
        case Word::Line:
            // A line break inside a paragraph; the paragraph and its format go on after it.
            character(char16_t(QChar::LineSeparator));
            break;
        case Word::Tab:
        case Word::Cell:
            character(u'\t');
            break;
        case Word::AlignLeft:
            para.alignment = Qt::AlignLeft;
            break;
        case Word::AlignRight:
            para.alignment = Qt::AlignRight;
            break;
        case Word::AlignCenter:
            para.alignment = Qt::AlignHCenter;
            break;
        case Word::AlignJustify:
            para.alignment = Qt::AlignJustify;
            break;
        case Word::LeftIndent:
            para.leftTwips = clampTwips(parameter);
            break;
        case Word::RightIndent:
            para.rightTwips = clampTwips(parameter);
            break;
        case Word::FirstIndent:
            para.firstLineTwips = clampTwips(parameter);
            break;
        case Word::SpaceBefore:
            // Negative spacing counts as none, while indents may be negative.
            para.beforeTwips = std::max(0, clampTwips(parameter));
            break;
        case Word::SpaceAfter:
            para.afterTwips = std::max(0, clampTwips(parameter));
            break;
        case Word::LeftToRight:
            para.rightToLeft = false;
            break;
        case Word::RightToLeft:
            para.rightToLeft = true;
            break;
        case Word::Character:
            character(info.character);
            break;
        }
    }

    // A destination is a group of its own. A destination word in the
    // document's outermost group is a writer's mistake; obeying it would
    // turn the rest of the document into a table or skip it, so it is
    // ignored there. False when ignored.
    bool enter(Destination destination)
    {
        // Size 1 is the base state outside all braces. Size 2 is the document's own group once
        // \rtf has been read; before that, a top-level group may still be a destination.
        const bool documentLevel = stack_.size() == 1 || (sawDocument_ && stack_.size() == 2);
        if (documentLevel)
            return false;
        state().destination = destination;
        return true;
    }

    // --- text -------------------------------------------------------------

    // True when the token at hand replaces the fallback of a \u character.
    bool consumeSkipped()
    {
        // Counts down on each hit, so it must be asked just once per token.
        if (skipRemaining_ <= 0)
            return false;
        --skipRemaining_;
        return true;
    }

    // Takes one byte of text in the current code page. Callers that have done the fallback check
    // themselves pass false for countsAsSkipped.
    void byte(char b, bool countsAsSkipped = true)
    {
        if (countsAsSkipped && consumeSkipped())
            return;
        ignorableNext_ = false;
        if (overflow_ > 0)
            return;
        const Destination destination = state().destination;
        if (destination == Destination::Skip)
            return;
        const int codepage = currentCodepage();
        // The buffer holds bytes of a single code page, because it is decoded in one go.
        if (!pendingBytes_.isEmpty() && codepage != pendingCodepage_)
            flushBytes();
        pendingCodepage_ = codepage;
        // Bytes are collected and not decoded one by one, since a character can span several: in
        // code page 932, \'82\'a0 is a single character.
        pendingBytes_.append(b);
    }

    void character(char16_t c)
    {
        ignorableNext_ = false;
        if (overflow_ > 0)
            return;
        // Bytes waiting in the buffer come before this character and must reach the text first.
        flushBytes();
        text(QString(QChar(c)));
    }

    // Hands decoded text to whatever the top group is reading. The destination is looked up now
    // and not when the bytes arrived, which is why the bytes have to be flushed before it changes.
    void text(const QString& decoded)
    {
        GroupState& s = state();
        switch (s.destination) {
        case Destination::Text:
            // Hidden text is left out of the document altogether, not inserted with a hidden
            // format.
            if (!s.characters.hidden) {
                for (const QChar c : decoded) {
                    if (RtfCodepages::isDocumentText(c.unicode()))
                        run_ += c;
                }
            }
            break;
        case Destination::FieldInstruction:
            if (s.field >= 0)
                fields_[s.field].instruction += decoded;
            break;
        case Destination::FontTable:
            if (FontEntry* font = tableFont(); font && !font->nameComplete) {
                // The semicolon ends the name, and anything after it in the same piece is dropped.
                const qsizetype end = decoded.indexOf(u';');
                font->name += end < 0 ? decoded : decoded.left(end);
                if (end >= 0) {
                    font->name = font->name.trimmed();
                    font->nameComplete = true;
                }
            }
            break;
        case Destination::ColorTable:
            for (const QChar c : decoded) {
                if (c == u';') {
                    // Each semicolon closes one entry, so "{\colortbl;\red255\green0\blue0;}"
                    // gives an unset entry 0 and red as entry 1, which is what \cf1 then selects.
                    colors_.append(pendingColor_.set
                                       ? QColor(pendingColor_.red, pendingColor_.green, pendingColor_.blue)
                                       : QColor());
                    pendingColor_ = PendingColor{};
                }
            }
            break;
        case Destination::Skip:
            break;
        }
    }

    // Font names are decoded with the code page of their own entry, other text with that of the
    // selected or default font. A font that is unknown or names no code page leaves the choice to
    // the document.
    int currentCodepage()
    {
        const GroupState& s = state();
        const FontEntry* font = nullptr;
        if (s.destination == Destination::FontTable)
            font = tableFont();
        else
            font = findFont(s.characters.font >= 0 ? s.characters.font : defaultFont_);
        if (font && font->codepage != 0)
            return font->codepage;
        return codepage_;
    }

    void flushBytes()
    {
        if (pendingBytes_.isEmpty())
            return;
        const QString decoded = RtfCodepages::decode(pendingBytes_, pendingCodepage_);
        // Emptied before the text is passed on, so the same bytes cannot be decoded twice.
        pendingBytes_.clear();
        text(decoded);
    }

    void flush()
    {
        flushBytes();
        if (run_.isEmpty())
            return;
        // The held-back paragraph marks belong in front of this run, so they are applied before
        // the insertion.
        startParagraphIfNeeded();
        // The format is built from the top group at this moment, so callers flush before they
        // change or pop it.
        cursor_.insertText(run_, characterFormat());
        run_.clear();
        insertedText_ = true;
        // Saved for finish(), which runs after the group that held these properties may have been
        // popped.
        lastParagraph_ = stack_.last().paragraph;
    }

    // --- paragraphs -------------------------------------------------------

    void paragraphEnd()
    {
        if (state().destination != Destination::Text || overflow_ > 0)
            return;
        // The text of the ending paragraph must be in the document first. That insertion also
        // applies older marks, which may reset the count tested below.
        flush();
        // The first mark after text formats the paragraph the cursor is in, replacing any format
        // it started with. Each further mark without text in between stands for an empty
        // paragraph, whose format is kept for later. In "a\par\par b" the second mark adds one
        // such entry, and "b" then brings in two blocks: the empty one and its own.
        if (endedParagraphs_ == 0)
            cursor_.setBlockFormat(blockFormat());
        else
            emptyParagraphs_.append(blockFormat());
        ++endedParagraphs_;
    }

    // Paragraph marks are applied when text follows them, so the mark that
    // ends the last paragraph adds no empty paragraph of its own.
    void startParagraphIfNeeded()
    {
        if (endedParagraphs_ == 0)
            return;
        for (const QTextBlockFormat& format : emptyParagraphs_)
            cursor_.insertBlock(format);
        // A starting format for the new paragraph; its own \par sets the final one, from the
        // properties in force at that point.
        cursor_.insertBlock(blockFormat());
        emptyParagraphs_.clear();
        endedParagraphs_ = 0;
    }

    void finish()
    {
        flush();
        if (endedParagraphs_ == 0) {
            // The document's group has closed by now; the paragraph takes
            // the properties its text was written with.
            if (insertedText_)
                cursor_.setBlockFormat(blockFormat(lastParagraph_));
            return;
        }
        // The very last mark has no entry here, so "a\par" ends as one paragraph and "a\par\par"
        // as two, the second of them empty.
        for (const QTextBlockFormat& format : emptyParagraphs_)
            cursor_.insertBlock(format);
    }

    QTextBlockFormat blockFormat() const { return blockFormat(stack_.last().paragraph); }

    static QTextBlockFormat blockFormat(const ParagraphState& p)
    {
        QTextBlockFormat format;
        format.setAlignment(p.alignment);
        // Twips become points: 720 / 20.0 = 36. Zero values stay unset in the format instead of
        // being written as 0.
        if (p.leftTwips != 0)
            format.setLeftMargin(p.leftTwips / 20.0);
        if (p.rightTwips != 0)
            format.setRightMargin(p.rightTwips / 20.0);
        if (p.firstLineTwips != 0)
            format.setTextIndent(p.firstLineTwips / 20.0);
        if (p.beforeTwips != 0)
            format.setTopMargin(p.beforeTwips / 20.0);
        if (p.afterTwips != 0)
            format.setBottomMargin(p.afterTwips / 20.0);
        if (p.rightToLeft)
            format.setLayoutDirection(Qt::RightToLeft);
        return format;
    }

    QTextCharFormat characterFormat() const
    {
        const GroupState& s = stack_.last();
        const CharacterState& c = s.characters;
        QTextCharFormat format;
        // A font number missing from the table leaves the family unset, so the document's default
        // font applies.
        if (const FontEntry* font = findFont(c.font >= 0 ? c.font : defaultFont_)) {
            if (!font->name.isEmpty())
                format.setFontFamilies(QStringList{font->name});
            if (font->hasHint)
                format.setFontStyleHint(font->hint);
        }
        format.setFontPointSize(c.halfPoints / 2.0);
        if (c.bold)
            format.setFontWeight(QFont::Bold);
        if (c.italic)
            format.setFontItalic(true);
        if (c.underline)
            format.setFontUnderline(true);
        if (c.strike)
            format.setFontStrikeOut(true);
        if (c.vertical == Vertical::Super)
            format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        else if (c.vertical == Vertical::Sub)
            format.setVerticalAlignment(QTextCharFormat::AlignSubScript);
        // An automatic colour is left unset, so the text follows the colours of whatever shows it.
        if (const QColor color = colorAt(c.foreground); color.isValid())
            format.setForeground(color);
        if (const QColor color = colorAt(c.background); color.isValid())
            format.setBackground(color);
        if (!s.href.isEmpty()) {
            format.setAnchor(true);
            format.setAnchorHref(s.href);
        }
        return format;
    }

    // --- tables -----------------------------------------------------------

    QColor colorAt(int index) const
    {
        // Index 0 means automatic even if the table gives its first entry a colour. Indexes beyond
        // the table are treated the same way.
        if (index <= 0 || index >= colors_.size())
            return {};
        return colors_[index];
    }

    // The pointer is good only until fonts_ changes, so it must not be kept.
    const FontEntry* findFont(int number) const
    {
        const auto found = fonts_.constFind(number);
        return found == fonts_.constEnd() ? nullptr : &found.value();
    }

    // The entry being filled, or null outside the font table and before the first \f of a group.
    // Callers rely on the null to ignore font table words elsewhere.
    FontEntry* tableFont()
    {
        if (state().destination != Destination::FontTable || currentFont_ < 0)
            return nullptr;
        const auto found = fonts_.find(currentFont_);
        return found == fonts_.end() ? nullptr : &found.value();
    }

    void setHint(QFont::StyleHint hint, bool hasHint)
    {
        if (FontEntry* font = tableFont()) {
            font->hint = hint;
            font->hasHint = hasHint;
        }
    }

    // ASCII letters only, whatever the locale. Capitals are included so that a name such as
    // mmathPr is read whole.
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    // The -1 for other characters is what ends the digit loop of an escape.
    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    struct PendingColor {
        int red = 0;
        int green = 0;
        int blue = 0;
        bool set = false;
    };

    QByteArrayView input_;
    QTextCursor& cursor_;
    // The number of groups that may be open at once; the stack holds one entry more, for the base
    // state.
    const int maximumNesting_;
    qsizetype pos_ = 0;
    QList<GroupState> stack_;
    // Groups open beyond the nesting limit. While it is above zero, text and control words other
    // than \bin have no effect.
    int overflow_ = 0;
    bool sawDocument_ = false;
    bool ignorableNext_ = false;
    int skipRemaining_ = 0;
    int codepage_ = RtfCodepages::windowsLatin1;
    int defaultFont_ = 0;
    QMap<int, FontEntry> fonts_;
    int currentFont_ = -1;
    QList<QColor> colors_;
    PendingColor pendingColor_;
    // Entries are added and never removed, so the indexes kept in group states stay valid.
    QList<Field> fields_;
    QByteArray pendingBytes_;
    int pendingCodepage_ = RtfCodepages::windowsLatin1;
    // Decoded text that shares one format and is not yet in the document.
    QString run_;
    // Marks read since the last inserted text. When it is above zero, emptyParagraphs_ holds one
    // entry fewer, because the first mark needs none; both are reset together.
    int endedParagraphs_ = 0;
    // Keeps finish() from reformatting the cursor's paragraph when the input held no text.
    bool insertedText_ = false;
    ParagraphState lastParagraph_;
    QList<QTextBlockFormat> emptyParagraphs_;
};

}  // namespace

RtfReader::RtfReader(int maximumNesting) : maximumNesting_(maximumNesting) { }

std::unique_ptr<QTextDocument> RtfReader::read(QByteArrayView rtf) const
{
    auto document = std::make_unique<QTextDocument>();
    // Filling the document leaves no undo step, so the new document starts with an empty history.
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document.get());
    read(rtf, cursor);
    document->setUndoRedoEnabled(true);
    return document;
}

// Inserts at the cursor of an existing document, and the paragraph already there takes on the
// format of the first one read. The edit block makes the whole insertion a single undo step.
// Nothing is carried over between calls, as each has its own parser.
void RtfReader::read(QByteArrayView rtf, QTextCursor& cursor) const
{
    cursor.beginEditBlock();
    Parser(rtf, cursor, maximumNesting_).run();
    cursor.endEditBlock();
}
