// What scanners that type or talk over a serial line hand over: keys read
// into text, serial bytes parsed into lines and acknowledged, keyboards
// told apart from scanners.

#include "BluetoothScannerLineParser.h"
#include "HidDeviceDescription.h"
#include "QUKeyboardEmulatingScannerInterface.h"
#include "QUUSBKeyboardActingAsBarcodeScanner.h"
#include "TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

namespace {

// One event as Linux input reports it: value 1 is a press, 0 a release and 2 an automatic repeat
// while the key is held.
struct Key {
    unsigned int code;
    int value;
};

// Presses and releases each key before the next, so a Shift given here would not be held over the
// key after it. Cases that need that list their events by hand.
QList<Key> typed(std::initializer_list<unsigned int> codes)
{
    QList<Key> keys;
    for (unsigned int code : codes) {
        keys.append({code, 1});
        keys.append({code, 0});
    }
    return keys;
}

}  // namespace

TEST(KeyboardScannerKeys, keysBecomeText)
{
    struct Case {
        const char* name;
        QList<Key> keys;
        QString text;
    };
    // Text is added on the press only: the repeat of A with value 2 adds no second letter, and X
    // pressed after Shift is released stays small. Keypad digits are not read as digits, so
    // KEY_KP1 adds a dash like the other unmapped keys.
    const Case cases[] = {
        {"digits and Return", typed({KEY_9, KEY_7, KEY_8, KEY_0, KEY_ENTER}), "9780"},
        {"letters small", typed({KEY_B, KEY_Q, KEY_Z, KEY_KPENTER}), "bqz"},
        {"Shift gives capitals and adds nothing itself",
         QList<Key>{{KEY_LEFTSHIFT, 1}, {KEY_B, 1}, {KEY_B, 0}, {KEY_LEFTSHIFT, 0}, {KEY_X, 1}, {KEY_ENTER, 1}}, "Bx"},
        {"right Shift held over several keys",
         QList<Key>{{KEY_RIGHTSHIFT, 1}, {KEY_A, 1}, {KEY_A, 2}, {KEY_C, 1}, {KEY_RIGHTSHIFT, 0}, {KEY_ENTER, 1}},
         "AC"},
        {"other modifiers add nothing", typed({KEY_LEFTCTRL, KEY_LEFTALT, KEY_CAPSLOCK, KEY_1, KEY_ENTER}), "1"},
        {"other keys add a dash", typed({KEY_MINUS, KEY_SPACE, KEY_F1, KEY_KP1, KEY_ENTER}), "----"},
        {"Return alone sends nothing typed", typed({KEY_ENTER}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUUSBKeyboardActingAsBarcodeScanner reader(nullptr);
        QSignalSpy saw(&reader, &QUUSBKeyboardActingAsBarcodeScanner::sawString);
        for (const Key& key : c.keys)
            reader.takeKey(key.code, key.value);
        // Return alone also sends one signal, with empty text, so those who receive it must be
        // ready for an empty string.
        ASSERT_EQ(saw.size(), 1);
        EXPECT_EQ(saw.first().first().toString(), c.text);
        // The text is cleared once sent, or it would run into the next code.
        EXPECT_TRUE(reader.accumulatedDigits().isEmpty());
    }
}

TEST(KeyboardScannerKeys, pauseEndsTheTextWithoutReturn)
{
    QUUSBKeyboardActingAsBarcodeScanner reader(nullptr);
    QSignalSpy saw(&reader, &QUUSBKeyboardActingAsBarcodeScanner::sawString);
    for (const Key& key : typed({KEY_1, KEY_2}))
        reader.takeKey(key.code, key.value);
    // The keys alone send nothing; the text stays in accumulatedDigits until Return or a pause.
    EXPECT_TRUE(saw.isEmpty());
    EXPECT_EQ(reader.accumulatedDigits(), QStringLiteral("12"));
    // The five seconds are only an upper limit; the wait ends as soon as the reader's own pause
    // sends the text.
    ASSERT_TRUE(saw.wait(5000));
    EXPECT_EQ(saw.first().first().toString(), QStringLiteral("12"));
    // The next key starts a new text.
    for (const Key& key : typed({KEY_3, KEY_ENTER}))
        reader.takeKey(key.code, key.value);
    // Return sends the second text at once, and it is "3" and not "123", because the pause emptied
    // the first.
    ASSERT_EQ(saw.size(), 2);
    EXPECT_EQ(saw.at(1).first().toString(), QStringLiteral("3"));
}

TEST(KeyboardScannerKeys, whichKeyboardsAreReadAndWhichGrabbed)
{
    // The last two flags are separate answers: wrapped means the keyboard might be a scanner,
    // known means it is recognised as one.
    struct Case {
        const char* name;
        QString manufacturer;
        QString bus;
        int vendor;
        bool keyboard;
        bool wrapped;
        bool known;
    };
    // The first two rows share a vendor number, so the name alone makes the first one known. Apple
    // keyboards are left out whether the name or the manufacturer says so, and so are internal
    // keyboards and those on the i8042 bus, since taking one for a scanner would affect the user's
    // own typing.
    const Case cases[] = {
        {"Barcode Scanner", "", "usb", 0x1a2c, true, true, true},
        {"Generic USB Keyboard", "", "usb", 0x1a2c, true, true, false},
        {"Symbol Bar Code Reader", "", "usb", 0x05e0, true, true, true},
        {"HID Scanner Keyboard", "", "usb", 0x0001, true, true, true},
        {"Apple Keyboard", "", "usb", 0x05ac, true, false, false},
        {"Aluminium Keyboard", "Apple Inc.", "usb", 0x05ac, true, false, false},
        {"Internal Keyboard", "", "usb", 0x0001, true, false, false},
        {"AT Translated Set 2 keyboard", "", "i8042", 0x0001, true, false, false},
        {"USB Optical Mouse", "", "usb", 0x046d, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HidDeviceDescription device;
        device.name = QString::fromLatin1(c.name);
        device.manufacturer = c.manufacturer;
        device.bus = c.bus;
        device.vendorId = c.vendor;
        device.isKeyboard = c.keyboard;
        EXPECT_EQ(QUKeyboardEmulatingScannerInterface::mightBeBarcodeScanner(device), c.wrapped);
        // Whether a device is known matters only once it might be a scanner, so the other rows
        // leave that flag unchecked.
        if (c.wrapped) {
            EXPECT_EQ(QUKeyboardEmulatingScannerInterface::isKnownBarcodeScanner(device), c.known);
        }
    }
    // Each line gives its leading hexadecimal vendor number. Comments, blank lines and numbers
    // that don't parse are skipped without ending the list, so the entry after "zzzz" is still
    // read.
    EXPECT_EQ(
        QUKeyboardEmulatingScannerInterface::parseScannerMakers("# makers\n05e0 Symbol\n\nzzzz bad\n0c2e x # y\n"),
        (QSet<int>{0x05e0, 0x0c2e}));
}

namespace {

struct Received {
    QStringList barcodes;
    QByteArrayList acknowledgements;
};

// Gives the chunks to one parser in turn, as separate reads would, and gathers the results. A line
// begun in one chunk can end in a later one because the parser keeps its state between calls.
Received feed(BluetoothScannerLineParser& parser, const QList<QByteArray>& chunks)
{
    Received all;
    for (const QByteArray& chunk : chunks) {
        const BluetoothScannerLineParser::Result result = parser.receive(chunk);
        all.barcodes += result.barcodes;
        all.acknowledgements += result.acknowledgements;
    }
    return all;
}

}  // namespace

TEST(BluetoothScannerLines, linesFramesAndResends)
{
    struct Case {
        const char* name;
        QList<QByteArray> chunks;
        QStringList barcodes;
        QByteArrayList acknowledgements;
        QString unparsed;
    };
    // In a framed line the last four characters are the acknowledge code and the rest is the
    // barcode: 123456A1B2 gives 123456 and the reply A1B2 plus 0x06. A resend is one where both
    // parts repeat, so 123456C3D4 after it counts as a new scan. STX stands in its own literal
    // where a hex digit follows, because the escape would take that digit in.
    const Case cases[] = {
        {"CR LF line", {"9780201633610\r\n"}, {"9780201633610"}, {}, ""},
        {"CR and LF lines", {"111111\r222222\n"}, {"111111", "222222"}, {}, ""},
        {"split across reads: nothing before the break", {"97802", "0163", "3610"}, {}, {}, "9780201633610"},
        {"split then ended", {"97802", "01633610", "\r", "\n"}, {"9780201633610"}, {}, ""},
        {"CR LF split between reads is one break", {"123456\r", "\n654321\r\n"}, {"123456", "654321"}, {}, ""},
        {"framed code acknowledged",
         {"\x02"
          "9780201633610A1B2\r\n"},
         {"9780201633610"},
         {"A1B2\x06"},
         ""},
        {"noise before the last STX is dropped",
         {"xx\x02junk\x02"
          "12345678ZZZZ\n"},
         {"12345678"},
         {"ZZZZ\x06"},
         ""},
        {"resend counts once, acknowledged twice",
         {"\x02"
          "123456A1B2\r\n",
          "\x02"
          "123456A1B2\r\n"},
         {"123456"},
         {"A1B2\x06", "A1B2\x06"},
         ""},
        {"same code with a new acknowledge code counts again",
         {"\x02"
          "123456A1B2\n\x02"
          "123456C3D4\n"},
         {"123456", "123456"},
         {"A1B2\x06", "C3D4\x06"},
         ""},
        {"four characters or fewer after STX: neither processed nor acknowledged",
         {"\x02"
          "ABCD\n\x02"
          "12\n"},
         {},
         {},
         ""},
        {"blank lines hold no code", {"\r\n\r\n123456\r\n\r\n"}, {"123456"}, {}, ""},
        {"bytes above 0x7f read as Latin-1", {"caf\xe9 123456\n"}, {QString::fromLatin1("caf\xe9 123456")}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new parser, because an unfinished line or the last framed code would
        // otherwise carry over and change the next result.
        BluetoothScannerLineParser parser;
        const Received received = feed(parser, c.chunks);
        EXPECT_EQ(received.barcodes, c.barcodes);
        EXPECT_EQ(received.acknowledgements, c.acknowledgements);
        EXPECT_EQ(parser.unparsedText(), c.unparsed);
    }
}

TEST(BluetoothScannerLines, aLineThatNeverEndsIsCappedAndDroppedToItsBreak)
{
    BluetoothScannerLineParser parser;
    // Ten of these make 10000 digits without a break, enough to pass the cap.
    const QByteArray chunk(1000, '7');
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(parser.receive(chunk).barcodes.isEmpty());
    EXPECT_LE(parser.unparsedText().size(), BluetoothScannerLineParser::MaximumUnparsedLength);
    // Past the cap the parser drops input up to the next break, so a lost line start can't leave a
    // tail that looks like a code.
    EXPECT_TRUE(parser.isDiscardingLongLine());
    // The rest of the long line goes; the next line reads.
    const BluetoothScannerLineParser::Result result = parser.receive("777\r\n9780201633610\r\n");
    // The 777 belongs to the long line and goes with it; its CR LF ends the dropping, and the line
    // after it is read as usual.
    EXPECT_EQ(result.barcodes, QStringList{QStringLiteral("9780201633610")});
    EXPECT_FALSE(parser.isDiscardingLongLine());
}
