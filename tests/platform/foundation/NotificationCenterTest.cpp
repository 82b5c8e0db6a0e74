/*
 * Checks which observers a post reaches, what they are handed and how a registration ends.
 * Callbacks run inside post(), in the order of registration, so the tests look at the results
 * straight after it. An observer goes away by its token, with its context object, or when all
 * observers of a context are removed. The test on the shared default center removes its observer
 * again, while the others use centers of their own.
 */
#include "NotificationCenter.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// An empty name or a null sender in a registration matches anything, and both conditions must
// hold. A post of QUDidChange from senderB therefore reaches "everything" and "by name" only. A
// null sender in the post is no wildcard: observers bound to senderA do not get it.
TEST(NotificationCenter, DeliversByNameAndSender)
{
    int senderA = 0;
    int senderB = 0;
    struct Observer {
        const char* label;
        QString name;
        const void* sender;
    };
    const Observer observers[] = {
        {"everything", QString(), nullptr},     {"by name", "QUDidChange", nullptr},
        {"by sender", QString(), &senderA},     {"by name and sender", "QUDidChange", &senderA},
        {"other name", "QUWillClose", nullptr},
    };
    struct Post {
        QString name;
        const void* sender;
        std::vector<std::string> expected;
    };
    const Post posts[] = {
        {"QUDidChange", &senderA, {"everything", "by name", "by sender", "by name and sender"}},
        {"QUDidChange", &senderB, {"everything", "by name"}},
        {"QUDidChange", nullptr, {"everything", "by name"}},
        {"QUWillClose", &senderA, {"everything", "by sender", "other name"}},
        {"QUUnrelated", &senderB, {"everything"}},
    };
    for (const Post& post : posts) {
        // A new center for each row keeps the observers of earlier rows from being called again.
        NotificationCenter center;
        std::vector<std::string> received;
        for (const Observer& o : observers) {
            center.addObserver(o.name, o.sender, nullptr,
                               [&received, label = o.label](const Notification&) { received.push_back(label); });
        }
        center.post(post.name, post.sender);
        EXPECT_EQ(received, post.expected) << post.name.toStdString();
    }
}

TEST(NotificationCenter, PassesNameSenderAndUserInfo)
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    EXPECT_EQ(&center, &NotificationCenter::defaultCenter());
    int sender = 0;
    Notification seen;
    const auto token = center.addObserver("QUMediaAdded", nullptr, nullptr, [&](const Notification& n) { seen = n; });
    center.post("QUMediaAdded", &sender, {{"count", 3}});
    center.removeObserver(token);
    EXPECT_EQ(seen.name, "QUMediaAdded");
    EXPECT_EQ(seen.sender, &sender);
    EXPECT_EQ(seen.userInfo.value("count").toInt(), 3);

    // The record is cleared first, so an empty name afterwards proves that the removed observer
    // was not called.
    seen = Notification{};
    center.post("QUMediaAdded", &sender);
    EXPECT_TRUE(seen.name.isEmpty());
}

// The steps of 1 and 10 show which observer ran: 11 means both, 21 means only the survivor ran the
// second time, and an unchanged 21 means none did.
TEST(NotificationCenter, ObserversGoAwayWithTheirContext)
{
    NotificationCenter center;
    int calls = 0;
    auto context = std::make_unique<QObject>();
    QObject survivor;
    center.addObserver("QUPing", nullptr, context.get(), [&](const Notification&) { ++calls; });
    center.addObserver("QUPing", nullptr, &survivor, [&](const Notification&) { calls += 10; });
    center.post("QUPing");
    EXPECT_EQ(calls, 11);
    context.reset();
    center.post("QUPing");
    EXPECT_EQ(calls, 21);
    center.removeObserversForContext(&survivor);
    center.post("QUPing");
    EXPECT_EQ(calls, 21);
}

// An observer removed, or robbed of its context, before its turn is skipped in the running post,
// and one added during it waits for the next. The second post logs "added" once: it calls the
// observer from the first round, while the one added just then has to wait again.
TEST(NotificationCenter, ObserversChangingDuringDelivery)
{
    NotificationCenter center;
    std::vector<std::string> log;
    // The callbacks capture the tokens by reference, since the values are known only once
    // addObserver() has returned.
    NotificationCenter::Token second = 0;
    NotificationCenter::Token self = 0;
    auto context = std::make_unique<QObject>();
    center.addObserver("QUPing", nullptr, nullptr, [&](const Notification&) {
        log.push_back("first");
        center.removeObserver(second);
        center.addObserver("QUPing", nullptr, nullptr, [&](const Notification&) { log.push_back("added"); });
    });
    second = center.addObserver("QUPing", nullptr, nullptr, [&](const Notification&) { log.push_back("second"); });
    self = center.addObserver("QUPing", nullptr, nullptr, [&](const Notification&) {
        log.push_back("self-removing");
        center.removeObserver(self);
        context.reset();  // destroys the context of the next observer
    });
    center.addObserver("QUPing", nullptr, context.get(), [&](const Notification&) { log.push_back("context"); });
    center.post("QUPing");
    EXPECT_EQ(log, (std::vector<std::string>{"first", "self-removing"}));
    log.clear();
    center.post("QUPing");
    EXPECT_EQ(log, (std::vector<std::string>{"first", "added"}));
}

}  // namespace
