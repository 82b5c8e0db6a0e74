/*
 * Checks an error value made of domain, code and a map of texts: how it is built, compared, nested
 * and printed. Texts that were not given are made up from what is there, and an error can carry
 * another one as its cause. Two printed forms are told apart: toString() shows domains and codes,
 * while plainDescription() shows them only for lack of text.
 */
#include "Error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace {

TEST(Error, NullAndFilledErrors)
{
    // A default-made error stands for no error: it is null, false in a condition and has no
    // description.
    const Error none;
    EXPECT_TRUE(none.isNull());
    EXPECT_FALSE(static_cast<bool>(none));
    EXPECT_TRUE(none.localizedDescription().isEmpty());

    const Error full = Error::make("QUTestDomain", 7, "Could not open the library.", "The disk is full.",
                                   "Free some space and try again.");
    EXPECT_FALSE(full.isNull());
    EXPECT_EQ(full.domain(), "QUTestDomain");
    EXPECT_EQ(full.code(), 7);
    EXPECT_EQ(full.localizedDescription(), "Could not open the library.");
    EXPECT_EQ(full.localizedFailureReason(), "The disk is full.");
    EXPECT_EQ(full.localizedRecoverySuggestion(), "Free some space and try again.");
    // The description is also an entry in the user-info map, under the key that the setters and
    // the accessor share.
    EXPECT_EQ(full.userInfo().value(Error::LocalizedDescriptionKey).toString(), "Could not open the library.");
    EXPECT_FALSE(full.underlyingError());
}

TEST(Error, DescriptionFallsBackOnDomainCodeAndReason)
{
    // Only fragments are compared, which leaves the wording of the fallback free.
    struct Case {
        Error error;
        std::vector<QString> mentions;
    };
    // Without texts the domain and code must appear; with only a failure reason, the reason does.
    const Case cases[] = {
        {Error("QUTestDomain", 42), {"QUTestDomain", "42"}},
        {Error::make("QUTestDomain", 42, {}, "The file is locked."), {"The file is locked."}},
        {Error(Error::CocoaErrorDomain, Error::FileReadNoSuchFileError), {"NSCocoaErrorDomain", "260"}},
    };
    for (const Case& c : cases) {
        const QString description = c.error.localizedDescription();
        EXPECT_FALSE(description.isEmpty());
        for (const QString& mention : c.mentions)
            EXPECT_TRUE(description.contains(mention)) << description.toStdString();
    }
}

TEST(Error, PosixErrorsCarryTheSystemText)
{
    for (const int code : {ENOENT, EACCES, ENOSPC, EPIPE}) {
        const Error error = Error::posix(code, "Could not save.", "/tmp/x");
        EXPECT_EQ(error.domain(), Error::POSIXErrorDomain);
        EXPECT_EQ(error.code(), code);
        // strerror() answers in the encoding of the locale, hence the conversion from local 8-bit
        // text.
        EXPECT_EQ(error.localizedFailureReason(), QString::fromLocal8Bit(std::strerror(code)));
        EXPECT_EQ(error.localizedDescription(), "Could not save.");
        EXPECT_EQ(error.userInfo().value(Error::FilePathErrorKey).toString(), "/tmp/x");
    }
    // Without a description the system's text must still show in it. The path key is then absent,
    // not present with an empty value.
    const Error bare = Error::posix(ENOENT);
    EXPECT_TRUE(bare.localizedDescription().contains(QString::fromLocal8Bit(std::strerror(ENOENT))));
    EXPECT_FALSE(bare.userInfo().contains(Error::FilePathErrorKey));
}

TEST(Error, UnderlyingErrorsNestAndCompare)
{
    // An empty description with a path: the cause brings only the system text and the file.
    const Error cause = Error::posix(EACCES, {}, "/books.db");
    const Error error = Error::make(Error::CocoaErrorDomain, Error::FileWriteNoPermissionError, "Could not save.")
                            .withUnderlyingError(cause);
    ASSERT_TRUE(error.underlyingError());
    EXPECT_EQ(*error.underlyingError(), cause);
    // Built a second time from the same parts, so equality goes by value, the cause included.
    EXPECT_EQ(error,
              Error::make(Error::CocoaErrorDomain, Error::FileWriteNoPermissionError, "Could not save.")
                  .withUnderlyingError(cause));
    // Differs from `error` in its cause alone; the call returns a changed copy and leaves `error`
    // as it was.
    EXPECT_NE(error, error.withUnderlyingError(Error::posix(ENOENT)));
    EXPECT_NE(error, Error::make(Error::CocoaErrorDomain, Error::FileWriteNoPermissionError, "Could not save."));

    // Travels inside a QVariant, as in a user-info map.
    const QVariant wrapped = QVariant::fromValue(error);
    EXPECT_EQ(wrapped.value<Error>(), error);

    // A copy is changed, because `error` is still needed whole for the printed line below.
    Error cleared = error;
    // Setting a null error takes the cause away instead of storing an empty one; an invalid
    // QVariant does the same for a user-info key.
    cleared.setUnderlyingError(Error());
    EXPECT_FALSE(cleared.underlyingError());
    cleared.setUserInfoValue(Error::LocalizedDescriptionKey, QVariant());
    EXPECT_FALSE(cleared.userInfo().contains(Error::LocalizedDescriptionKey));

    // The line must hold both levels: 513 is the code of the outer error, while the POSIX domain
    // and "/books.db" come from its cause.
    const QString line = error.toString();
    for (const char* part : {"NSCocoaErrorDomain", "513", "Could not save.", "NSPOSIXErrorDomain", "/books.db"})
        EXPECT_TRUE(line.contains(part)) << line.toStdString();
    std::ostringstream stream;
    // The stream operator is also what googletest uses to print an error when a comparison fails.
    stream << error;
    EXPECT_EQ(stream.str(), line.toStdString());
}

// Log lines read as plain English: the domain and code show only where no
// description exists.
TEST(Error, PlainDescriptionLeavesOutDomainAndCodeWhereTextExists)
{
    // Serves twice, as an error of its own and as the cause of another.
    const Error denied = Error::posix(EACCES, "Could not open the library.", "/books.db");
    struct Case {
        const char* name;
        Error error;
        QStringList shown;
        QStringList hidden;
    };
    // The POSIX code is looked for with a colon after it, since the bare digits say less about
    // where they came from. With a cause, the texts of both levels must show but the outer domain
    // and code must not. The last case has no text, so nothing is hidden.
    const Case cases[] = {
        {"described",
         Error::make(Error::CocoaErrorDomain, 134030, "The library could not be saved."),
         {"The library could not be saved."},
         {"NSCocoaErrorDomain", "134030"}},
        {"reason and file",
         denied,
         {"Could not open the library.", QString::fromLocal8Bit(std::strerror(EACCES)), "/books.db"},
         {"NSPOSIXErrorDomain", QString::number(EACCES) + ":"}},
        {"underlying",
         Error::make(Error::CocoaErrorDomain, Error::FileWriteNoPermissionError, "Could not save.")
             .withUnderlyingError(denied),
         {"Could not save.", "Could not open the library.", "/books.db"},
         {"NSCocoaErrorDomain", "513"}},
        {"no text at all", Error(Error::CocoaErrorDomain, 134030), {"NSCocoaErrorDomain", "134030"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString line = c.error.plainDescription();
        for (const QString& part : c.shown)
            EXPECT_TRUE(line.contains(part)) << line.toStdString();
        for (const QString& part : c.hidden)
            EXPECT_FALSE(line.contains(part)) << line.toStdString();
        QString logged;
        // The temporary QDebug writes to the string when it is destroyed at the end of this
        // statement. It leaves a space at the end, so the text is trimmed before it is compared.
        QDebug(&logged) << c.error;
        EXPECT_EQ(logged.trimmed(), line);
    }
}

}  // namespace
