#pragma once

#include <QString>

// The text of one scan (typed in the scan field, read by a scanner, taken
// from a link, a drop or a script), read once where it enters and carried
// as this value from there on: what kind of product number it is, whether
// it can be trusted, and every form a lookup or a match needs.
//
// The forms come from UPCAndEANAndISBN; this value adds the one thing those
// forms do not do, refusing a number whose own check digit is wrong, so a
// mistyped or misread ISBN-13 is never looked up as another book.
//
// A plain value: copyable, comparable, safe to hand between threads.
class ScannedCode {
public:
    enum class Kind {
        // Empty, too long, other letters or signs, or no known length.
        Unknown,
        // Ten characters, the last a digit or X; nine digits are taken as
        // an ISBN-10 whose check character was left off.
        ISBN10,
        // A Bookland EAN-13 (978 or 979), with or without a five-digit
        // price add-on.
        ISBN13,
        // An EAN-13 of any other prefix, with or without an add-on.
        EAN13,
        // A UPC-A: twelve digits (with or without an add-on), or thirteen
        // beginning with 0, which is the same product written as an EAN.
        UPCA,
        // A catalogue number: ten characters of 0-9 and A-Z beginning "B0".
        CatalogueNumber,
    };

    // Longer texts are no product number and are refused without being
    // looked at further.
    static constexpr qsizetype MaximumTextLength = 64;

    // An empty, invalid code.
    ScannedCode() = default;

    // Reads `text`: spaces, hyphens and dots between the characters and
    // white space around them (a scanner's line break) are dropped, and
    // letters are taken in upper case.
    static ScannedCode parse(const QString& text);

    Kind kind() const { return kind_; }
    // The text as it was given.
    const QString& text() const { return text_; }
    // The characters of the number without separators, in upper case;
    // empty when the text holds anything else.
    const QString& normalized() const { return normalized_; }
    // False when the number has a check digit and it is not the right one.
    bool hasValidCheckDigit() const { return problem_ != Problem::WrongCheckDigit; }

    // A number of a known kind with the right check digit, that a lookup
    // can use. Every form below is empty (null) for an invalid code.
    bool isValid() const { return problem_ == Problem::None; }
    // Why the code is not valid, for the user, in their language; empty
    // when it is valid.
    QString errorDescription() const;

    // Each form is empty (null) where it does not apply.
    // The ISBN-10 of a book (not of a 979 ISBN-13, which has none).
    const QString& isbn10() const { return isbn10_; }
    // The ISBN-13 of a book, also for one given as an ISBN-10.
    const QString& isbn13() const { return isbn13_; }
    // The EAN-13 of every UPC, EAN and ISBN (a book's is its ISBN-13).
    const QString& ean13() const { return ean13_; }
    // The twelve-digit UPC-A, also of an EAN-13 beginning with 0.
    const QString& upc() const { return upc_; }
    // The key the online catalogue knows the item under: its ISBN-10, or
    // the "B0" catalogue number.
    const QString& catalogueNumber() const { return catalogueNumber_; }

    bool operator==(const ScannedCode& other) const = default;

private:
    enum class Problem { None, Empty, NotAProductNumber, WrongCheckDigit };

    QString text_;
    QString normalized_;
    Kind kind_ = Kind::Unknown;
    Problem problem_ = Problem::Empty;
    QString isbn10_;
    QString isbn13_;
    QString ean13_;
    QString upc_;
    QString catalogueNumber_;
};
