#include "AddressBook.h"
#include "BKbzip2.h"
#include "PropertyList.h"
#include "QUGoogleLibraryFinderOperation.h"
#include "QULibraryFinderResultPage.h"
#include "QUPossibleFriendLibraryLocationOperation.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QLocale>
#include <QMutex>
#include <QTemporaryDir>

#include <thread>

namespace {

QByteArray servedControlFile(const QVariantMap& fields)
{
    QVariantMap root{{"uuid", "L1"}, {"file format version", 1.1}, {"earliest compatible file format version", 1.0}};
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        root.insert(it.key(), it.value());
    return BKbzip2::dataCompressedWithBzip2(PropertyList::writeXml(root).value_or(QByteArray()));
}

Person majaLindqvist()
{
    Person person;
    person.firstName = QStringLiteral("Maja");
    person.lastName = QStringLiteral("Lindqvist");
    PostalAddress home;
    home.city = QStringLiteral("Uppsala");
    home.state = QString::fromUtf8("Uppsala län");
    home.countryCode = QStringLiteral("se");
    home.primary = true;
    person.addresses = {home};
    return person;
}

// A search endpoint and the published folders it finds, on 127.0.0.1.
class LoopbackWeb {
public:
    LoopbackWeb()
    {
        server_.Get("/search", [this](const httplib::Request& request, httplib::Response& response) {
            {
                QMutexLocker lock(&mutex_);
                queries_.append(QString::fromStdString(request.get_param_value("q")));
            }
            response.set_content(resultPage_.toStdString(), "text/html; charset=utf-8");
        });
        server_.Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
            const QByteArray body = files_.value(QString::fromStdString(request.path));
            if (body.isNull()) {
                response.status = 404;
                return;
            }
            response.set_content(body.toStdString(), "application/octet-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::yield();
    }
    ~LoopbackWeb()
    {
        server_.stop();
        thread_.join();
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
    QStringList queries()
    {
        QMutexLocker lock(&mutex_);
        return queries_;
    }

    QByteArray resultPage_;
    QMap<QString, QByteArray> files_;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    QMutex mutex_;
    QStringList queries_;
};

class FriendLibraryFinderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        defaults = std::make_unique<UserDefaults>(settings.filePath(QStringLiteral("settings.ini")));
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    void configure()
    {
        defaults->setValue(QUGoogleLibraryFinderSearchEndpointPreference, web.url(QStringLiteral("/search?hl=sv")));
        defaults->setValue(QUGoogleLibraryFinderResultSelectorPreference, QStringLiteral("//a[@class='l']"));
    }

    QTemporaryDir settings;
    std::unique_ptr<UserDefaults> defaults;
    LoopbackWeb web;
};

TEST_F(FriendLibraryFinderTest, UnconfiguredSearchSaysSoAndAsksNobody)
{
    struct Case {
        const char* name;
        QString endpoint;
        QString selector;
    };
    const QList<Case> cases = {
        {"nothing set", QString(), QString()},
        {"no selector", web.url("/search"), QString()},
        {"no endpoint", QString(), "//a"},
        {"not a web address", "file:///etc/search", "//a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->setValue(QUGoogleLibraryFinderSearchEndpointPreference, c.endpoint);
        defaults->setValue(QUGoogleLibraryFinderResultSelectorPreference, c.selector);
        QUGoogleLibraryFinderOperation finder;
        finder.setPerson(majaLindqvist());
        finder.start(defaults.get());
        EXPECT_EQ(finder.state(), QUGoogleLibraryFinderOperation::State::NotConfigured);
        EXPECT_EQ(finder.lastError().localizedDescription(), QUGoogleLibraryFinderOperation::notConfiguredMessage());
        EXPECT_TRUE(finder.possibleFriendLibraryLocations().isEmpty());
    }
    EXPECT_TRUE(web.queries().isEmpty());
}

TEST_F(FriendLibraryFinderTest, FindsTheFoldersTheResultsPointIntoAndOffersTheBestFirst)
{
    configure();
    const QString name = QStringLiteral("/QuindleLibrary2ControlFile.quindleShareControl");
    web.files_.insert("/maja/quindlelibrary" + name,
                      servedControlFile({{"First", "Maja"}, {"Last", "Lindqvist"}, {"City", "Uppsala"},
                                   {"State", QString::fromUtf8("Uppsala län")}, {"CountryCode", "se"}}));
    web.files_.insert("/magnus/quindlelibrary" + name,
                      servedControlFile({{"First", "Magnus"}, {"Last", "Lindqvist"}, {"City", "Uppsala"}}));
    web.files_.insert("/kurt/" + name.mid(1), servedControlFile({{"First", "Kurt"}, {"Last", "Vonnegut"}}));
    web.files_.insert("/future/quindlelibrary" + name, servedControlFile({{"First", "Maja"}, {"Last", "Lindqvist"},
                                                                    {"earliest compatible file format version", 2.0}}));
    web.files_.insert("/garbage/quindlelibrary" + name, QByteArray("<html>not found, politely</html>"));
    web.resultPage_ = QStringLiteral(
        "<html><body>"
        "<div><a class=\"l\" href=\"/kurt/index.html\">Kurt</a></div>"
        "<div><a class=\"l\" href=\"%1\">Maja</a></div>"
        "<div><a class=\"l\" href=\"/maja/quindlelibrary/books-2.html\">Maja again</a></div>"
        "<div><a class=\"l\" href=\"/magnus/quindlelibrary/\">Magnus</a></div>"
        "<div><a class=\"l\" href=\"/future/quindlelibrary/index.html\">Future</a></div>"
        "<div><a class=\"l\" href=\"/garbage/quindlelibrary/index.html\">Garbage</a></div>"
        "<div><a class=\"l\" href=\"/gone/quindlelibrary/index.html\">Gone</a></div>"
        "<div><a href=\"/ad/quindlelibrary/\">not a result</a></div>"
        "</body></html>")
                          .arg(web.url("/maja/quindlelibrary/index.html"))
                          .toUtf8();

    QUGoogleLibraryFinderOperation finder;
    finder.setPerson(majaLindqvist());
    finder.start(defaults.get());
    ASSERT_TRUE(testsupport::eventually([&] {
        const auto& all = finder.possibleFriendLibraryLocations();
        return finder.state() == QUGoogleLibraryFinderOperation::State::Finished && all.size() == 6
            && std::all_of(all.begin(), all.end(), [](const auto* c) { return c->isFinished(); });
    }, 20000)) << int(finder.state());
    EXPECT_EQ(web.queries(), QStringList{"\"zipflap congrotus quindle library Lindqvist, Maja\""});

    QStringList order;
    for (const QUPossibleFriendLibraryLocationOperation* candidate : finder.possibleFriendLibraryLocations())
        order.append(candidate->libraryURL().path());
    EXPECT_EQ(order.mid(0, 3), (QStringList{"/maja/quindlelibrary", "/magnus/quindlelibrary", "/kurt/"}));
    EXPECT_EQ(QSet<QString>(order.begin() + 3, order.end()),
              (QSet<QString>{"/future/quindlelibrary", "/garbage/quindlelibrary", "/gone/quindlelibrary"}));

    const auto* best = finder.possibleFriendLibraryLocations().at(0);
    EXPECT_GE(best->scoreFetchedResultsFromControlFileAgainstPerson(), 1596.0);
    EXPECT_EQ(best->title(), QString::fromUtf8("[127.0.0.1] Maja Lindqvist - Uppsala, Uppsala län, SE (127.0.0.1)"));
    const auto* magnus = finder.possibleFriendLibraryLocations().at(1);
    EXPECT_NEAR(magnus->scoreFetchedResultsFromControlFileAgainstPerson(), 1064.5, 0.5);
    EXPECT_LT(finder.possibleFriendLibraryLocations().at(2)->scoreFetchedResultsFromControlFileAgainstPerson(), 1.0);
    const auto* failed = finder.possibleFriendLibraryLocations().at(5);
    EXPECT_TRUE(failed->hadError());
    EXPECT_LT(failed->scoreFetchedResultsFromControlFileAgainstPerson(), -2047.0);
    EXPECT_EQ(failed->title(),
              QStringLiteral("[127.0.0.1] Unverified (%1)").arg(failed->libraryURL().toString()));
    EXPECT_EQ(finder.usefulLocations().size(), 2);
}

TEST(FriendLibraryPhrases, SearchAndOwnPhrasesFollowTheNamesAndTheLevel)
{
    const QString words = QUGoogleLibraryFinderBaseQuery;
    struct PersonCase {
        const char* name;
        QString first, last, organization;
        QString phrase;
    };
    const QList<PersonCase> people = {
        {"both names", "Maja", "Lindqvist", "", "\"" + words + " Lindqvist, Maja\""},
        {"first name only", "Maja", "", "", "\"" + words + "\" Maja"},
        {"last name only", "", "Lindqvist", "", "\"" + words + " Lindqvist, \""},
        {"a company", "", "", "Nordic Books", "\"" + words + "\" Nordic Books"},
        {"nothing to search for", "", "", "", ""},
    };
    for (const PersonCase& c : people) {
        SCOPED_TRACE(c.name);
        Person person;
        person.firstName = c.first;
        person.lastName = c.last;
        person.organization = c.organization;
        EXPECT_EQ(QUGoogleLibraryFinderOperation::_uniquePhraseForGooglingLibraryOfAddressBookPerson(person), c.phrase);
    }
    EXPECT_TRUE(QUGoogleLibraryFinderOperation::_uniquePhraseForGooglingLibraryOfAddressBookPerson(std::nullopt).isEmpty());

    struct LevelCase {
        const char* name;
        qint64 level;
        bool card;
        QString phrase;
    };
    const QList<LevelCase> levels = {
        {"level 0", 0, true, ""},
        {"no card", 2, false, ""},
        {"level 1", 1, true, "Springfield, State " + words + " Lindqvist, Maja"},
        {"level 2", 2, true, QString::fromUtf8("Uppsala, Uppsala län ") + words + " Lindqvist, Maja"},
    };
    for (const LevelCase& c : levels) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QUGoogleLibraryFinderOperation::uniquePhraseForPerson(c.card ? std::optional<Person>(majaLindqvist())
                                                                              : std::nullopt,
                                                                       c.level),
                  c.phrase);
    }
    Person nobody;
    EXPECT_EQ(QUGoogleLibraryFinderOperation::uniquePhraseForPerson(nobody, 2),
              "Springfield, State " + words + " Anybody, Anonymous");
    EXPECT_EQ(QUGoogleLibraryFinderOperation::searchUrl(QUrl("https://search.example/find?lang=sv"), "\"a & b\"")
                  .toString(QUrl::FullyEncoded),
              "https://search.example/find?lang=sv&q=%22a%20%26%20b%22&ie=UTF-8&oe=UTF-8&num=50");
}

TEST(FriendLibraryResultPage, LinksBecomeCandidateFolders)
{
    struct Case {
        const char* link;
        const char* folder;  // empty: none
    };
    const QList<Case> cases = {
        {"https://example.se/maja/quindlelibrary/index.html", "https://example.se/maja/quindlelibrary"},
        {"https://example.se/maja/quindlelibrary", "https://example.se/maja/quindlelibrary"},
        {"http://example.org/blog/page.html?x=1#top", "http://example.org/blog/"},
        {"http://example.org/blog/", "http://example.org/blog/"},
        {"http://user:secret@example.org/a/b.html", "http://example.org/a/"},
        {"https://example.org", ""},
        {"file:///home/maja/quindlelibrary/index.html", ""},
        {"ftp://example.org/quindlelibrary/", ""},
        {"javascript:alert(1)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(QULibraryFinderResultPage::candidateFolderForLink(QUrl(QString::fromUtf8(c.link))).toString(),
                  QString::fromUtf8(c.folder));
    }
    EXPECT_EQ(QULibraryFinderResultPage::controlFileUrl(QUrl("https://example.se/maja/quindlelibrary")).toString(),
              "https://example.se/maja/quindlelibrary/QuindleLibrary2ControlFile.quindleShareControl");

    const QByteArray page = "<html><body><a class=l href='/a/quindlelibrary/x.html'>1</a>"
                            "<a class=l href='/a/quindlelibrary/y.html'>2</a><a class=l href='/b/c.html'>3</a>"
                            "<a class=l>no href</a></body></html>";
    const QUrl pageUrl("https://search.example/search?q=x");
    const std::optional<QList<QUrl>> folders =
        QULibraryFinderResultPage::candidateFolders(page, pageUrl, QStringLiteral("//a[@class='l']"));
    ASSERT_TRUE(folders);
    EXPECT_EQ(*folders, (QList<QUrl>{QUrl("https://search.example/a/quindlelibrary"), QUrl("https://search.example/b/")}));
    // Attributes may be selected directly.
    EXPECT_EQ(QULibraryFinderResultPage::candidateFolders(page, pageUrl, QStringLiteral("//a/@href"))->size(), 2);
    Error error;
    EXPECT_FALSE(QULibraryFinderResultPage::candidateFolders(page, pageUrl, QStringLiteral("//a[@"), &error));
    EXPECT_FALSE(error.isNull());
}

}  // namespace
