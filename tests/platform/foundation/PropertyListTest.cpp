/*
 * Checks that property lists survive being written and read as XML and as binary, and that a value
 * or input that does not fit gives an Error. Values are compared through canonical(), a JSON form
 * that keeps the type beside the value. A Python script builds the same form with plistlib, so a
 * second implementation can check our files and we can check its files. Tests that hold for both
 * formats take the format as a parameter. The others deal with dates, type conversion, depth
 * limits, damaged input and the replacing of files.
 */
#include "PropertyList.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using testsupport::debianPython;
using testsupport::run;

namespace {

// Dates read from a property list come back in UTC, so expected dates are built in UTC too and do
// not depend on the time zone of the machine.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// A typed, order-independent form of a value that python's plistlib can
// produce too, so the two sides can be compared as JSON.
QJsonValue canonical(const QVariant& value)
{
    // The branch follows the type that is stored, not what the value could be converted to.
    // qint64(1) becomes {"int": "1"}, 1.0 becomes {"real": 1} and true stays true, so a reader
    // that returns the right number in the wrong type still fails the comparison.
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        // Integers are kept as text so that all 64 bits survive, whatever a JSON reader makes of
        // large numbers.
        return QJsonObject{{"int", QString::number(value.toLongLong())}};
    case QMetaType::Double:
        return QJsonObject{{"real", value.toDouble()}};
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return QJsonObject{{"data", QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        // The milliseconds are written with three digits even when they are zero, to match the
        // %03d on the Python side.
        return QJsonObject{{"date", value.toDateTime().toUTC().toString("yyyy-MM-ddTHH:mm:ss.zzzZ")}};
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& item : value.toList())
            array.append(canonical(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), canonical(it.value()));
        return object;
    }
    default:
        // The id of a custom type is assigned at run time, so it cannot be a case label and is
        // compared here.
        if (value.metaType() == QMetaType::fromType<PropertyListUid>())
            return QJsonObject{{"uid", QString::number(value.value<PropertyListUid>().value)}};
        // A type that does not belong in a property list, a plain int for example, shows up by
        // name in the failed comparison instead of passing as a number.
        return QJsonObject{{"unexpected", QString::fromLatin1(value.metaType().name())}};
    }
}

// This mirrors canonical() type by type, so a change to one needs the same change in the other.
// The test for bool has to come before the one for int: in Python bool is a subclass of int, and
// True would otherwise become {"int": "True"}.
const char kPythonCanonical[] = R"(
import base64, datetime, json, plistlib, sys
def c(v):
    if isinstance(v, bool): return v
    if isinstance(v, int): return {"int": str(v)}
    if isinstance(v, float): return {"real": v}
    if isinstance(v, str): return v
    if isinstance(v, bytes): return {"data": base64.b64encode(v).decode()}
    if isinstance(v, datetime.datetime):
        return {"date": v.strftime("%Y-%m-%dT%H:%M:%S") + ".%03dZ" % (v.microsecond // 1000)}
    if isinstance(v, plistlib.UID): return {"uid": str(v.data)}
    if isinstance(v, dict): return {k: c(x) for k, x in v.items()}
    if isinstance(v, list): return [c(x) for x in v]
    return {"unexpected": type(v).__name__}
)";

// Loads a file with plistlib and returns its canonical form. The value travels inside an object
// under "v" because QJsonDocument accepts only an object or an array at the top. If the script
// fails, the exit code is reported here, and without output the returned value is undefined, so
// the caller's comparison fails as well.
QJsonValue pythonRead(const QString& path)
{
    const QString script = QString::fromLatin1(kPythonCanonical)
        + "with open(sys.argv[1], 'rb') as f:\n"
          "    print(json.dumps({'v': c(plistlib.load(f))}))\n";
    const auto result = run(debianPython(), {"-c", script, path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QJsonDocument::fromJson(result.standardOutput).object().value("v");
}

// Everything property lists hold, in the canonical form we read back.
QVariantMap sampleValue()
{
    // Integers are spelled as qint64 because canonical() does not know a plain int. Empty
    // containers are included because they must come back as a dictionary and a list, not vanish.
    QVariantMap nested{{"list", QVariantList{qint64(1), QString("two"), QVariantList{3.5}}},
                       {"empty dict", QVariantMap()},
                       {"empty list", QVariantList()}};
    // The rows aim at the edges: both ends of the 64-bit range, a date before 1970, markup
    // characters that XML has to escape, and keys and strings beyond ASCII. The data row passes
    // its length of 4, since without it the bytes would end at the leading zero.
    return QVariantMap{
        {"string", QString::fromUtf8("Zo\xc3\xab \xe2\x9c\x93 <&> \"quoted\"")},
        {"empty string", QString()},
        {"zero", qint64(0)},
        {"negative", qint64(-7)},
        {"largest", std::numeric_limits<qint64>::max()},
        {"smallest", std::numeric_limits<qint64>::min()},
        {"real", 0.25},
        {"negative real", -1.0e-300},
        {"yes", true},
        {"no", false},
        {"date", utc(2021, 3, 4, 5, 6, 7)},
        {"early date", utc(1969, 7, 20, 20, 17, 40)},
        {"data", QByteArray("\x00\x01\xff\x7f", 4)},
        {"empty data", QByteArray()},
        {"nested", nested},
        {"unicode key \xe2\x82\xac", QString("euro")},
    };
}

// The fixture has no state of its own; it only hands the format to the TEST_P bodies through
// GetParam().
class PropertyListFormats : public ::testing::TestWithParam<PropertyList::Format> { };

TEST_P(PropertyListFormats, RoundTripsEveryType)
{
    const QVariantMap value = sampleValue();
    Error error;
    const auto bytes = PropertyList::write(value, GetParam(), &error);
    ASSERT_TRUE(bytes) << error;
    PropertyList::Format found{};
    // The format is not passed in: read() has to recognise it from the bytes and report it through
    // the last argument.
    const auto back = PropertyList::read(*bytes, &error, &found);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(found, GetParam());
    EXPECT_EQ(canonical(*back), canonical(value));
}

// Uids are references between objects, so they must come back as PropertyListUid and not turn into
// integers. The value 4000000000 lies above 2147483647, the largest signed 32-bit number, and
// would be damaged by passing through one.
TEST_P(PropertyListFormats, KeyedArchiveUidsRoundTrip)
{
    const QVariantMap archive{{"$top", QVariantMap{{"root", QVariant::fromValue(PropertyListUid{1})}}},
                              {"$objects", QVariantList{QString("$null"), QVariant::fromValue(PropertyListUid{0})}},
                              {"big", QVariant::fromValue(PropertyListUid{4000000000ULL})}};
    Error error;
    const auto bytes = PropertyList::write(archive, GetParam(), &error);
    ASSERT_TRUE(bytes) << error;
    const auto back = PropertyList::read(*bytes, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(canonical(*back), canonical(archive));
    // The type is looked at directly as well, so that the test does not rest on canonical() alone.
    const QVariant root = back->toMap().value("$top").toMap().value("root");
    ASSERT_EQ(root.metaType(), QMetaType::fromType<PropertyListUid>());
    EXPECT_EQ(root.value<PropertyListUid>().value, 1u);
}

// A round trip through our own code could hide a mistake that the writer and the reader share.
// Here plistlib does the reading. The temporary folder is deleted with its contents when the test
// ends.
TEST_P(PropertyListFormats, PythonReadsWhatWeWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ours.plist");
    Error error;
    ASSERT_TRUE(PropertyList::writeFile(path, sampleValue(), GetParam(), &error)) << error;
    EXPECT_EQ(pythonRead(path), canonical(sampleValue()));
}

// The script makes the value itself, writes it to the file and prints its canonical form, so the
// expected result comes from Python as well. The path is its first argument and the format its
// second. The integer 2**62 checks that large numbers keep all their bits.
TEST_P(PropertyListFormats, WeReadWhatPythonWrites)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("theirs.plist");
    const bool binary = GetParam() == PropertyList::Format::Binary;
    // UIDs exist only in the binary form for python.
    const QString script = QString::fromLatin1(kPythonCanonical)
        + "v = {'name': 'Zo\\u00eb \\u2713', 'count': 42, 'neg': -7, 'big': 2**62, 'ratio': 0.25,\n"
          "     'yes': True, 'no': False, 'when': datetime.datetime(2021, 3, 4, 5, 6, 7),\n"
          "     'blob': b'\\x00\\x01\\xff', 'list': [1, 'two', [3.5]], 'empty': {}, 'none': []}\n"
          "if sys.argv[2] == 'binary': v['uid'] = plistlib.UID(3)\n"
          "with open(sys.argv[1], 'wb') as f:\n"
          "    plistlib.dump(v, f, fmt=plistlib.FMT_BINARY if sys.argv[2] == 'binary' else plistlib.FMT_XML)\n"
          "print(json.dumps({'v': c(v)}))\n";
    const auto result = run(debianPython(), {"-c", script, path, binary ? "binary" : "xml"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    const QJsonValue expected = QJsonDocument::fromJson(result.standardOutput).object().value("v");
    Error error;
    PropertyList::Format found{};
    const auto value = PropertyList::readFile(path, &error, &found);
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(found, GetParam());
    EXPECT_EQ(canonical(*value), expected);
}

// Other writers store what this library cannot write: a NUL inside a
// string, dates beyond its 32-bit seconds. Such values read as values that
// can be written (the replacement character, the end of the date range),
// so a file that was read can always be saved again.
TEST(PropertyList, WhatOtherWritersStoreReadsAsValuesThatCanBeWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("theirs.plist");
    // Binary files keep strings beyond ASCII as UTF-16, with a length.
    const char* script = "import datetime, plistlib, sys\n"
                         "v = {'wide': 'Zo\\u00eb\\x00!', 'near': datetime.datetime(2060, 1, 1),\n"
                         "     'far': datetime.datetime(2268, 2, 10, 13, 49, 55, 62500),\n"
                         "     'past': datetime.datetime(1800, 1, 1, 0, 0, 0, 500000)}\n"
                         "open(sys.argv[1], 'wb').write(plistlib.dumps(v, fmt=plistlib.FMT_BINARY))\n";
    const auto result = run(debianPython(), {"-c", script, path});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    Error error;
    const auto value = PropertyList::readFile(path, &error);
    ASSERT_TRUE(value) << error;
    const QVariantMap map = value->toMap();
    // The NUL between the letters has become U+FFFD, while the characters around it are unchanged.
    EXPECT_EQ(map.value("wide").toString(), QString::fromUtf16(u"Zo\u00EB\uFFFD!"));
    // 2060 is still within 32-bit seconds counted from 2001, so this date must come through
    // exactly.
    EXPECT_EQ(map.value("near").toDateTime(), utc(2060, 1, 1, 0, 0, 0));
    // For the two dates outside the range only validity is asked here. That they were moved to
    // something storable is shown by the binary write that follows.
    EXPECT_TRUE(map.value("far").toDateTime().isValid());
    EXPECT_TRUE(map.value("past").toDateTime().isValid());
    const auto written = PropertyList::writeBinary(*value, &error);
    ASSERT_TRUE(written) << error;
    const auto again = PropertyList::read(*written, &error);
    ASSERT_TRUE(again) << error;
    // The second reading must match the first: once a value has been adjusted, saving and loading
    // it again changes nothing further.
    EXPECT_EQ(canonical(*again), canonical(*value));
}

// plistutil is asked for the opposite format, so one run covers both directions: it has to
// understand our file, and we have to understand the file it makes from it.
TEST_P(PropertyListFormats, PlistutilConvertsWhatWeWriteAndWeReadItsOutput)
{
    if (!testsupport::haveProgram("plistutil"))
        GTEST_SKIP() << "plistutil is not installed";
    QTemporaryDir dir;
    const QString ours = dir.filePath("ours.plist");
    const QString converted = dir.filePath("converted.plist");
    Error error;
    ASSERT_TRUE(PropertyList::writeFile(ours, sampleValue(), GetParam(), &error)) << error;
    const bool binary = GetParam() == PropertyList::Format::Binary;
    const auto result = run("plistutil", {"-i", ours, "-o", converted, "-f", binary ? "xml" : "bin"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    PropertyList::Format found{};
    const auto back = PropertyList::readFile(converted, &error, &found);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(found, binary ? PropertyList::Format::Xml : PropertyList::Format::Binary);
    EXPECT_EQ(canonical(*back), canonical(sampleValue()));
}

// Runs each TEST_P of the fixture once with each format. The function at the end names the runs
// Xml and Binary, where the default would be an index.
INSTANTIATE_TEST_SUITE_P(Both, PropertyListFormats,
                         ::testing::Values(PropertyList::Format::Xml, PropertyList::Format::Binary),
                         [](const auto& info) {
                             return info.param == PropertyList::Format::Xml ? std::string("Xml")
                                                                            : std::string("Binary");
                         });

TEST(PropertyList, DatesKeepMillisecondsInBinaryAndWholeSecondsInXml)
{
    struct Case {
        QDateTime date;
        QDateTime xmlExpected;
    };
    // XML drops the fraction towards the earlier second. Before 2001 the seconds since the epoch
    // are negative: 23:58:20.500 is 99.5 seconds before it, and cutting -99.5 towards zero would
    // give -99, which is 23:58:21. The expected 23:58:20 needs -100. In the last row, noon at five
    // hours east of UTC is 07:00 UTC.
    const Case cases[] = {
        {utc(2020, 1, 2, 3, 4, 5, 678), utc(2020, 1, 2, 3, 4, 5)},
        // Before the property-list epoch the fraction must not round up.
        {utc(2000, 12, 31, 23, 58, 20, 500), utc(2000, 12, 31, 23, 58, 20)},
        {utc(2000, 12, 31, 23, 59, 58, 999), utc(2000, 12, 31, 23, 59, 58)},
        {utc(1999, 1, 1, 0, 0, 0, 1), utc(1999, 1, 1, 0, 0, 0)},
        {utc(1933, 1, 1, 0, 0, 0), utc(1933, 1, 1, 0, 0, 0)},
        {utc(2068, 12, 31, 23, 59, 59), utc(2068, 12, 31, 23, 59, 59)},
        // A local time is the same instant, read back in UTC.
        {QDateTime(QDate(2022, 6, 1), QTime(12, 0), QTimeZone(3600 * 5)), utc(2022, 6, 1, 7, 0, 0)},
    };
    for (const Case& c : cases) {
        const auto binary = PropertyList::read(*PropertyList::writeBinary(c.date));
        ASSERT_TRUE(binary);
        EXPECT_EQ(binary->toDateTime(), c.date) << c.date.toString(Qt::ISODateWithMs).toStdString();
        // QDateTime compares instants, so two equal dates may still differ in their time zone.
        // That is why UTC is checked separately.
        EXPECT_EQ(binary->toDateTime().timeSpec(), Qt::UTC);
        const auto xml = PropertyList::read(*PropertyList::writeXml(c.date));
        ASSERT_TRUE(xml);
        EXPECT_EQ(xml->toDateTime(), c.xmlExpected) << c.date.toString(Qt::ISODateWithMs).toStdString();
    }
}

// XML keeps every date a QDateTime holds, as ISO 8601 text in UTC; the
// binary form, whose library counts seconds in 32 bits, refuses a date it
// cannot hold instead of moving it.
TEST(PropertyList, XmlKeepsDatesOfAnyYearAndBinaryRefusesThoseItCannotHold)
{
    struct Case {
        QDateTime date;
        const char* text;
    };
    // Qt counts 1 BC as year -1; the text counts it as year 0000.
    const Case cases[] = {
        {utc(1931, 8, 1, 0, 0, 0), "1931-08-01T00:00:00Z"},
        {utc(2100, 12, 31, 23, 59, 59), "2100-12-31T23:59:59Z"},
        {utc(1901, 12, 13, 20, 45, 51, 999), "1901-12-13T20:45:51Z"},
        {utc(1600, 2, 29, 12, 0, 0), "1600-02-29T12:00:00Z"},
        {utc(1, 1, 1, 0, 0, 0), "0001-01-01T00:00:00Z"},
        {utc(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"},
        {utc(-1, 3, 1, 0, 0, 0), "0000-03-01T00:00:00Z"},
        {utc(-4713, 11, 24, 12, 0, 0), "-4712-11-24T12:00:00Z"},
        {utc(123456, 7, 8, 9, 10, 11), "+123456-07-08T09:10:11Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QDateTime whole = c.date;
        // The text holds whole seconds, so the expected value loses its milliseconds: 20:45:51.999
        // is read back as 20:45:51.
        whole.setTime(QTime(whole.time().hour(), whole.time().minute(), whole.time().second()));
        // Years beyond 9999 carry a plus sign. Years before 1 shift by one, because the text has a
        // year 0000 and Qt does not: -4713 is written as -4712.
        EXPECT_EQ(PropertyList::xmlDateText(c.date).toStdString(), c.text);
        EXPECT_EQ(PropertyList::dateFromXmlText(c.text), whole);
        Error error;
        // The date goes in twice, as a dictionary value and as a list item, so both kinds of
        // container are covered.
        const auto xml = PropertyList::writeXml(QVariantMap{{"when", c.date}, {"also", QVariantList{c.date}}}, &error);
        ASSERT_TRUE(xml) << error;
        // The file text itself is checked, because a writer and a reader that agreed on a wrong
        // form would still pass the comparison below.
        EXPECT_TRUE(xml->contains(QByteArray("<date>") + c.text + "</date>")) << xml->toStdString();
        const auto back = PropertyList::read(*xml, &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->toMap().value("when").toDateTime(), whole);
        EXPECT_EQ(back->toMap().value("also").toList().value(0).toDateTime(), whole);
        EXPECT_EQ(back->toMap().value("when").toDateTime().timeSpec(), Qt::UTC);
        // 32-bit seconds reach about 68 years to either side of 2001, so even 1931 and 2100, the
        // closest rows here, are out of range and must be refused.
        EXPECT_FALSE(PropertyList::writeBinary(c.date, &error));
        EXPECT_EQ(error.code(), Error::PropertyListWriteInvalidError);
    }
}

// Whitespace around the text, a fraction and a leading plus sign are accepted, and .25 means 250
// milliseconds. The zone must be Z, fields keep their full width, and the day must exist: 1900 was
// no leap year, so its 29 February is refused. A year of five digits needs a sign, which is why
// 12345 fails although +123456 is read in the test above.
TEST(PropertyList, XmlDateTextIsReadStrictly)
{
    struct Case {
        const char* text;
        QDateTime expected;  // invalid: refused
    };
    const Case cases[] = {
        {" \n\t2004-11-29T21:33:09Z \n", utc(2004, 11, 29, 21, 33, 9)},
        {"2004-11-29T21:33:09.25Z", utc(2004, 11, 29, 21, 33, 9, 250)},
        {"+2004-11-29T21:33:09Z", utc(2004, 11, 29, 21, 33, 9)},
        {"2004-11-29T21:33:09", {}},
        {"2004-11-29T21:33:09+01:00", {}},
        {"2004-11-29 21:33:09Z", {}},
        {"2004-13-01T00:00:00Z", {}},
        {"2004-04-31T00:00:00Z", {}},
        {"2003-02-29T00:00:00Z", {}},
        {"1900-02-29T00:00:00Z", {}},
        {"2004-11-29T24:00:00Z", {}},
        {"2004-11-29T23:60:00Z", {}},
        {"2004-11-29T23:59:60Z", {}},
        {"2004-11-29T23:59:59.Z", {}},
        {"12345-01-01T00:00:00Z", {}},
        {"+999999999-01-01T00:00:00Z", {}},
        {"-9999999999-01-01T00:00:00Z", {}},
        {"204-11-29T21:33:09Z", {}},
        {"2004-1-29T21:33:09Z", {}},
        {"", {}},
        {"yesterday", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QDateTime> read = PropertyList::dateFromXmlText(c.text);
        EXPECT_EQ(read.has_value(), c.expected.isValid());
        // Whether a date was found has already been compared. This guard keeps a wrongly refused
        // text from being dereferenced, so it shows up as an ordinary failure.
        if (read && c.expected.isValid()) {
            EXPECT_EQ(*read, c.expected);
        }
    }
}

// python's plistlib reads the dates we write and we read the dates it
// writes, on both sides of what 32-bit seconds hold.
TEST(PropertyList, PythonReadsAndWritesXmlDatesOfAnyCentury)
{
    QTemporaryDir dir;
    const QString ours = dir.filePath("ours.plist");
    const QString theirs = dir.filePath("theirs.plist");
    // The keys are the years, so the sorted output of the script has a known order: 1066, 1931,
    // 2004, 2100.
    const QVariantMap dates{{"1931", utc(1931, 8, 1, 6, 30, 0)}, {"2100", utc(2100, 1, 1, 0, 0, 1)},
                            {"1066", utc(1066, 10, 14, 9, 0, 0)}, {"2004", utc(2004, 2, 29, 12, 0, 0)}};
    Error error;
    ASSERT_TRUE(PropertyList::writeFile(ours, dates, PropertyList::Format::Xml, &error)) << error;
    // The script prints what it read and then writes the same value out again, so one run tests
    // both directions. The printed text shows whether plistlib understood our dates, which the
    // final comparison alone could not tell.
    const char* script = "import plistlib, sys\n"
                         "v = plistlib.load(open(sys.argv[1], 'rb'))\n"
                         "print(' '.join(k + '=' + v[k].isoformat() for k in sorted(v)))\n"
                         "open(sys.argv[2], 'wb').write(plistlib.dumps(v, fmt=plistlib.FMT_XML))\n";
    const auto result = run(debianPython(), {"-c", script, ours, theirs});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_EQ(result.standardOutput.trimmed().toStdString(),
              "1066=1066-10-14T09:00:00 1931=1931-08-01T06:30:00 2004=2004-02-29T12:00:00 2100=2100-01-01T00:00:01");
    const auto back = PropertyList::readFile(theirs, &error);
    ASSERT_TRUE(back) << error;
    // These dates have whole seconds, so XML loses nothing and they can be compared directly.
    EXPECT_EQ(*back, QVariant(dates));
}

// The writer accepts more types than a property list has and turns them into the nearest stored
// one: small integers into qint64, float into double, a hash into a map, a date into midnight UTC.
// normalized() must give the same result without writing anything.
TEST(PropertyList, WritingNormalisesConvenientQtTypes)
{
    struct Case {
        const char* name;
        QVariant given;
        QVariant expected;
    };
    const Case cases[] = {
        {"int", QVariant(int(-3)), QVariant(qint64(-3))},
        {"uint", QVariant(uint(4000000000u)), QVariant(qint64(4000000000LL))},
        {"quint64 that fits", QVariant(quint64(1) << 62), QVariant(qint64(1) << 62)},
        {"float", QVariant(0.5f), QVariant(0.5)},
        {"string list", QVariant(QStringList{"a", "b"}), QVariant(QVariantList{QString("a"), QString("b")})},
        {"hash", QVariant(QVariantHash{{"k", 1}}), QVariant(QVariantMap{{"k", qint64(1)}})},
        {"date", QVariant(QDate(2020, 2, 29)), QVariant(utc(2020, 2, 29, 0, 0, 0))},
    };
    for (const Case& c : cases) {
        for (const auto format : {PropertyList::Format::Xml, PropertyList::Format::Binary}) {
            Error error;
            const auto bytes = PropertyList::write(c.given, format, &error);
            ASSERT_TRUE(bytes) << c.name << ": " << error;
            const auto back = PropertyList::read(*bytes);
            ASSERT_TRUE(back) << c.name;
            // QVariant compares numbers across types, so an int of -3 equals a qint64 of -3. The
            // type therefore needs a check of its own.
            EXPECT_EQ(back->metaType(), c.expected.metaType()) << c.name;
            EXPECT_EQ(*back, c.expected) << c.name;
        }
        const auto normalized = PropertyList::normalized(c.given);
        ASSERT_TRUE(normalized) << c.name;
        EXPECT_EQ(normalized->metaType(), c.expected.metaType()) << c.name;
        EXPECT_EQ(*normalized, c.expected) << c.name;
    }
}

// Wraps an empty list `depth` times, which makes depth + 1 lists in all: nestedLists(2) is [[[]]].
QVariant nestedLists(int depth)
{
    QVariant value = QVariantList();
    for (int i = 0; i < depth; ++i)
        value = QVariantList{value};
    return value;
}

// A value that cannot be stored is refused as a whole, even when the bad part sits inside a
// container next to good ones. isValidPropertyList(), write() and normalized() must agree on each
// row, and write() must also give a reason in its error.
TEST(PropertyList, ValuesThatCannotBeStoredGiveAnError)
{
    struct Case {
        const char* name;
        QVariant value;
    };
    // The largest quint64 is 2^64 - 1, while a stored integer ends at 2^63 - 1. The strings with
    // NUL pass a length of 3, since without it they would end after the "a".
    const Case cases[] = {
        {"invalid", QVariant()},
        {"unsupported type", QVariant(QPoint(1, 2))},
        {"unsupported type inside a dictionary", QVariantMap{{"ok", 1}, {"bad", QPoint(1, 2)}}},
        {"invalid inside a list", QVariantList{1, QVariant()}},
        {"integer beyond 63 bits", QVariant(std::numeric_limits<quint64>::max())},
        {"string with NUL", QVariant(QString::fromUtf8("a\0b", 3))},
        {"key with NUL", QVariantMap{{QString::fromUtf8("a\0b", 3), 1}}},
        {"invalid date", QVariant(QDateTime())},
        {"nested too deeply", nestedLists(PropertyList::MaximumDepth + 1)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(PropertyList::isValidPropertyList(c.value)) << c.name;
        for (const auto format : {PropertyList::Format::Xml, PropertyList::Format::Binary}) {
            Error error;
            EXPECT_FALSE(PropertyList::write(c.value, format, &error)) << c.name;
            EXPECT_EQ(error.domain(), Error::CocoaErrorDomain) << c.name;
            EXPECT_EQ(error.code(), Error::PropertyListWriteInvalidError) << c.name;
            EXPECT_FALSE(error.localizedFailureReason().isEmpty()) << c.name;
        }
        EXPECT_FALSE(PropertyList::normalized(c.value)) << c.name;
    }
    // The deepest nesting allowed must still pass; one level more was refused in the table above.
    EXPECT_TRUE(PropertyList::isValidPropertyList(nestedLists(PropertyList::MaximumDepth)));
}

// A binary property list of `count` arrays, each holding a reference to the
// next (the last one empty, or, when `cyclic`, holding the first).
QByteArray chainedBinaryArrays(quint32 count, bool cyclic = false)
{
    // The file is built by hand as header, objects, offset table and trailer. An array with one
    // item takes five bytes, a marker and a 4-byte reference, and an empty one takes only its
    // marker. For a count of 3 without a cycle the objects start at 8, 13 and 18, and the offset
    // table starts at 19.
    QByteArray data("bplist00");
    QList<quint32> offsets;
    // Puts the highest byte first, as the format requires: the value 1 with a width of 4 gives 00
    // 00 00 01.
    auto bigEndian = [](quint64 value, int width) {
        QByteArray bytes;
        for (int i = width - 1; i >= 0; --i)
            bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
        return bytes;
    };
    for (quint32 i = 0; i < count; ++i) {
        // The offset has to be noted before the object's own bytes are appended, since it marks
        // where the object starts.
        offsets.append(static_cast<quint32>(data.size()));
        if (i + 1 < count || cyclic) {
            data.append(static_cast<char>(0xA1));
            // The remainder matters only for the last array of a cycle: with a count of 3 the
            // references are 1, 2 and then 0, the first array again.
            data.append(bigEndian((i + 1) % count, 4));
        } else {
            data.append(static_cast<char>(0xA0));
        }
    }
    const quint64 table = static_cast<quint64>(data.size());
    for (quint32 offset : offsets)
        data.append(bigEndian(offset, 4));
    // The trailer takes 32 bytes: six zero bytes, the width of an offset, the width of a
    // reference, the number of objects, the index of the top object and the position of the offset
    // table. Widths of 4 are needed for the long chains, as two bytes could not number 200000
    // objects.
    data.append(QByteArray(6, '\0'));
    data.append(char(4));
    data.append(char(4));
    data.append(bigEndian(count, 8));
    data.append(bigEndian(0, 8));
    data.append(bigEndian(table, 8));
    return data;
}

TEST(PropertyList, MalformedInputGivesAnError)
{
    // The damaged inputs start from files that are valid, so each is refused for the one byte that
    // was changed.
    const QByteArray validBinary = *PropertyList::writeBinary(QVariantList{1, "two"});
    QByteArray badTrailer = validBinary;
    badTrailer[badTrailer.size() - 1] = char(0x7f);  // offset table beyond the end
    QByteArray badReference = validBinary;
    // The array's first reference points at an object that does not exist.
    badReference[9] = char(0x40);
    QByteArray nulKey = *PropertyList::writeBinary(QVariantMap{{"key", true}});
    // Overwrites the middle letter of the key with a zero byte. The length stays the same, so the
    // rest of the file still fits together.
    nulKey[nulKey.indexOf("key") + 1] = '\0';
    QByteArray numberKey = *PropertyList::writeBinary(QVariantMap{{"k", true}});
    const qsizetype keyAt = numberKey.indexOf("\x51k");  // one-character ASCII string "k"
    // If the key were laid out differently, the index would be -1 and the next line would write
    // outside the data.
    ASSERT_GE(keyAt, 0);
    // The marker and the byte after it now read as a number of the same total size, so no offset
    // moves and only the type of the key is wrong.
    numberKey[keyAt] = char(0x10);  // now a one-byte integer
    struct Case {
        const char* name;
        QByteArray data;
    };
    // Every row must end in the same corrupt-file error. The rows with 200000 levels are there for
    // the depth limit, since a reader that made a nested call for each level could run out of
    // stack. The list containing itself has no bottom at all.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"binary key with a NUL", nulKey},
        {"binary key that is a number", numberKey},
        {"text", QByteArray("just some words")},
        {"truncated XML", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>")},
        {"mismatched XML", QByteArray("<plist><array><string>x</string></dict></plist>")},
        {"unknown element", QByteArray("<plist><banana/></plist>")},
        {"XML key with a NUL reference", QByteArray("<plist><dict><key>a&#0;b</key><true/></dict></plist>")},
        {"XML with a raw NUL", QByteArray("<plist><string>a") + '\0' + "b</string></plist>"},
        {"XML date that is no date", QByteArray("<plist><array><date>yesterday</date></array></plist>")},
        {"XML date without text", QByteArray("<plist><array><date/></array></plist>")},
        {"XML date holding an element", QByteArray("<plist><date><string>x</string></date></plist>")},
        {"XML date never closed", QByteArray("<plist><date>2004-11-29T21:33:09Z")},
        {"binary header only", QByteArray("bplist00")},
        {"binary trailer pointing outside", badTrailer},
        {"binary reference to a missing object", badReference},
        {"binary list containing itself", chainedBinaryArrays(3, true)},
        {"binary nested too deeply", chainedBinaryArrays(200000)},
        {"XML nested too deeply",
         "<plist>" + QByteArray("<array>").repeated(200000) + QByteArray("</array>").repeated(200000) + "</plist>"},
    };
    for (const Case& c : cases) {
        Error error;
        EXPECT_FALSE(PropertyList::read(c.data, &error)) << c.name;
        EXPECT_EQ(error.domain(), Error::CocoaErrorDomain) << c.name;
        EXPECT_EQ(error.code(), Error::PropertyListReadCorruptError) << c.name;
    }
    // The limits themselves are fine.
    const auto deepXml = PropertyList::writeXml(nestedLists(PropertyList::MaximumDepth));
    ASSERT_TRUE(deepXml);
    EXPECT_TRUE(PropertyList::read(*deepXml));
    // The chain counts its arrays, so this one is MaximumDepth lists deep, while nestedLists()
    // above makes one more with the empty list inside.
    EXPECT_TRUE(PropertyList::read(chainedBinaryArrays(PropertyList::MaximumDepth)));
    // The same three arrays as in the cyclic row, but with an end, which shows that the cycle is
    // what that row is refused for.
    EXPECT_TRUE(PropertyList::read(chainedBinaryArrays(3)));
}

TEST(PropertyList, DamagedCopiesOfValidDataNeverCrash)
{
    // Every truncation and a spread of single-byte changes of a real
    // document: each must give a value or an error, nothing else.
    for (const auto format : {PropertyList::Format::Xml, PropertyList::Format::Binary}) {
        const QByteArray valid = *PropertyList::write(sampleValue(), format);
        // The results are dropped on purpose: what counts is that each call returns.
        for (qsizetype length = 0; length < valid.size(); ++length)
            (void)PropertyList::read(valid.left(length));
        for (qsizetype at = 0; at < valid.size(); ++at) {
            // Zero and 0xff push a length, offset or reference of the binary form to its extremes,
            // and '<' starts markup in the middle of XML text.
            for (const char replacement : {char(0x00), char(0xff), char(0x0f), '<'}) {
                QByteArray damaged = valid;
                damaged[at] = replacement;
                // A new Error for each change keeps the error of an earlier one from satisfying
                // the check below.
                Error error;
                const auto value = PropertyList::read(damaged, &error);
                EXPECT_TRUE(value || !error.isNull());
            }
        }
    }
}

// Follows one path through its life: missing, written, replaced, kept after a refused write, and
// finally overwritten with text that is no property list. Errors from reading it must name the
// path, so that a message can tell the user which file is meant.
TEST(PropertyList, FilesAreReadAndReplacedSafely)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.plist");
    Error error;

    EXPECT_FALSE(PropertyList::readFile(path, &error));
    EXPECT_EQ(error.code(), Error::FileReadNoSuchFileError);
    EXPECT_EQ(error.userInfo().value(Error::FilePathErrorKey).toString(), path);

    // Both kinds of durability must behave alike in everything checked here.
    for (const PropertyList::Durability durability :
         {PropertyList::Durability::Synced, PropertyList::Durability::Cache}) {
        SCOPED_TRACE(int(durability));
        // In the second pass of the outer loop the file is already there, so both rounds replace
        // it. The last round leaves 2 in the file, which is the value expected after the refused
        // write.
        for (const int round : {1, 2}) {  // made, then replaced
            ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"kept", round}}, PropertyList::Format::Xml, &error,
                                                durability))
                << error;
        }
        // A value that cannot be stored leaves the old file alone.
        EXPECT_FALSE(PropertyList::writeFile(path, QVariantMap{{"bad", QPoint()}}, PropertyList::Format::Xml, &error,
                                             durability));
        const auto kept = PropertyList::readFile(path, &error);
        ASSERT_TRUE(kept) << error;
        EXPECT_EQ(kept->toMap().value("kept"), QVariant(qint64(2)));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("prefs.plist")})
            << "no temporary file is left behind";
        // Temporary files are commonly made readable by their owner alone, and the finished file
        // must not be left that way.
        EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ReadOther);

        // A missing parent folder is an error; it is not created on the way.
        EXPECT_FALSE(PropertyList::writeFile(dir.filePath("missing/folder/x.plist"), QVariantMap(),
                                             PropertyList::Format::Binary, &error, durability));
        EXPECT_EQ(error.domain(), Error::CocoaErrorDomain);
        EXPECT_FALSE(error.localizedDescription().isEmpty());
        EXPECT_EQ(error.userInfo().value(Error::FilePathErrorKey).toString(), dir.filePath("missing/folder/x.plist"));
    }

    // Here the file can be opened but not understood, so the error code differs from that of the
    // missing file at the start, while the path is still given.
    ASSERT_TRUE(testsupport::writeFile(path, "not a plist"));
    EXPECT_FALSE(PropertyList::readFile(path, &error));
    EXPECT_EQ(error.code(), Error::PropertyListReadCorruptError);
    EXPECT_EQ(error.userInfo().value(Error::FilePathErrorKey).toString(), path);
}

}  // namespace
