/*
 * Checks the table model that shows an ArrayController: cells read through key paths, and
 * controller changes turned into Qt model signals that keep persistent indexes and selections on
 * their objects. Changes to books reach the controller when the context processes its pending
 * changes, while the controller's own setters act at once. Alongside each test a
 * QAbstractItemModelTester watches the model, its warnings gather in one static list, and TearDown
 * fails the test if the list is not empty.
 */
#include "ArrayControllerItemModel.h"
#include "ArrayController.h"
#include "BookStore.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>

#include <memory>

namespace {

// Collects what Qt's model tester finds wrong instead of stopping at it.
class ModelComplaints {
public:
    ModelComplaints()
    {
        // The list outlives the fixture, so what an earlier test left in it has to go first.
        complaints().clear();
        // Qt takes a plain function pointer here, so the lambda cannot capture anything and
        // reaches the list through a static function.
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                              const QString& message) {
            // The category may be null, hence the empty text in its place. Only messages from the
            // model tester's category count as complaints.
            if (type != QtDebugMsg && QByteArray(context.category ? context.category : "").startsWith("qt.modeltest"))
                complaints().append(message);
        });
    }
    ~ModelComplaints() { qInstallMessageHandler(previous_); }

    static QStringList& complaints()
    {
        static QStringList list;
        return list;
    }

private:
    QtMessageHandler previous_;
};

class ArrayControllerItemModelTest : public BookStore {
protected:
    void SetUp() override
    {
        BookStore::SetUp();
        controller.setManagedObjectContext(context.get());
        controller.setEntityName(QStringLiteral("Book"));
        controller.setSortDescriptors({SortDescriptor(QStringLiteral("title"))});
        controller.setAutomaticallyRearrangesObjects(true);
        model.setColumns({{QStringLiteral("title"), QStringLiteral("Title")},
                          {QStringLiteral("pages"), QStringLiteral("Pages")},
                          {QStringLiteral("shelf.name"), QStringLiteral("Shelf")}});
        // Warning mode makes the tester log what it finds, which is how it gets to the handler
        // installed by ModelComplaints.
        tester =
            std::make_unique<QAbstractItemModelTester>(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }

    void TearDown() override { EXPECT_TRUE(ModelComplaints::complaints().isEmpty()) << complaints(); }

    static std::string complaints() { return ModelComplaints::complaints().join(u'\n').toStdString(); }

    // The displayed texts of one column from top to bottom, so that a single comparison covers
    // both the rows and their order.
    QString column(int column = 0) const
    {
        QStringList values;
        for (int row = 0; row < model.rowCount(); ++row)
            values.append(model.index(row, column).data().toString());
        return values.join(u' ');
    }

    // The order of these members matters. The collector is built first and destroyed last, so its
    // handler is in place for as long as the tester lives; the model goes before the controller it
    // points to, and the tester before the model.
    ModelComplaints complaintsCollector;
    ArrayController controller;
    ArrayControllerItemModel model{&controller};
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(ArrayControllerItemModelTest, cellsAreTheValuesAtTheColumnsKeyPaths)
{
    ManagedObject* alpha = book("alpha", 300);
    book("bravo", 12);
    alpha->setToOne(shelf("Favourites"), "shelf");
    save();
    ASSERT_TRUE(controller.fetch());

    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Title");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, ArrayControllerItemModel::KeyPathRole).toString(), "shelf.name");
    EXPECT_EQ(column(0), "alpha bravo");
    EXPECT_EQ(model.index(0, 1).data(), QVariant(300)) << "the value as stored, not a string";
    EXPECT_EQ(model.index(0, 2).data().toString(), "Favourites");
    EXPECT_FALSE(model.index(1, 2).data().isValid()) << "nil through an empty relationship";
    EXPECT_EQ(model.index(0, 0).data(ArrayControllerItemModel::ObjectRole).value<ManagedObject*>(), alpha);
    EXPECT_EQ(model.columnOfKeyPath("pages"), 1);
    EXPECT_EQ(model.columnOfKeyPath("isRead"), -1);

    QSignalSpy removed(&model, &QAbstractItemModel::columnsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::columnsInserted);
    // Replacing three columns by one is told as one removal and one insertion, not as a reset.
    model.setKeyPaths({"pages"});
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "pages") << "titled by the key path";
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(column(0), "300 12");
}

TEST_F(ArrayControllerItemModelTest, followsTheRowsAndResetsOnlyWhenTheContentIsReplaced)
{
    ManagedObject* bravo = book("bravo", 20);
    ManagedObject* delta = book("delta", 40);
    save();
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    ASSERT_TRUE(controller.fetch());
    // The fetch replaces the content, which is the one reset expected until setContent at the end.
    // The other spies are made after it and start from zero.
    EXPECT_EQ(resets.count(), 1);

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);

    // A view's selection: the row of delta, kept by a persistent index.
    QItemSelectionModel selection(&model);
    selection.select(model.indexOfObject(delta), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // An index in another column than the selected one, to see that the whole row is followed.
    const QPersistentModelIndex deltaRow = model.indexOfObject(delta, 1);

    book("charlie", 30);
    context->processPendingChanges();
    EXPECT_EQ(column(), "bravo charlie delta");
    ASSERT_EQ(inserted.count(), 1);
    // Argument 0 is the parent index and argument 1 the first row: charlie goes in between bravo
    // and delta.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 1);
    EXPECT_EQ(deltaRow.row(), 2) << "the selected row moved down with the insert";

    delta->setValueForKey("able", "title");
    context->processPendingChanges();
    EXPECT_EQ(column(), "able bravo charlie");
    // The new title takes the row from 2 to 0 as one move. A removal and an insertion would have
    // lost the persistent index and the selection.
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(deltaRow.row(), 0);
    EXPECT_EQ(model.objectsForIndexes(selection.selectedIndexes()), QList<ManagedObject*>{delta})
        << "the selection follows its object";
    ASSERT_GE(changed.count(), 1);
    EXPECT_EQ(changed.last().at(0).value<QModelIndex>(), model.index(0, 0));
    EXPECT_EQ(changed.last().at(1).value<QModelIndex>(), model.index(0, 2)) << "the whole row";

    controller.setSortDescriptors({SortDescriptor("pages", false)});
    // By pages, descending: able 40, charlie 30, bravo 20.
    EXPECT_EQ(column(), "able charlie bravo");
    EXPECT_EQ(layouts.count(), 1);
    EXPECT_EQ(deltaRow.row(), 0);
    EXPECT_EQ(model.objectForIndex(deltaRow), delta);

    controller.setFilterPredicate(Predicate::compare("pages", Predicate::Operator::LessThan, 35));
    // Only able, with 40 pages, fails the filter, and it is the row that deltaRow points to.
    EXPECT_EQ(column(), "charlie bravo");
    EXPECT_EQ(removed.count(), 1);
    EXPECT_FALSE(deltaRow.isValid()) << "a row filtered out is gone";

    context->deleteObject(bravo);
    context->processPendingChanges();
    EXPECT_EQ(removed.count(), 2);
    EXPECT_EQ(resets.count(), 1) << "no reset for any of it";

    controller.setContent({book("echo", 1)});
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(column(), "echo");
}

TEST_F(ArrayControllerItemModelTest, aLargeFilterChangeIsOneLayoutChangeThatDropsTheHiddenRows)
{
    QList<ManagedObject*> books;
    // Zero-padded titles make the title order the order of creation, so before the filter book i
    // is in row i.
    for (int i = 0; i < 300; ++i) {
        books.append(book(QStringLiteral("book %1").arg(i, 3, 10, QLatin1Char('0')), i));
        books.last()->setValueForKey(i % 2 == 0, QStringLiteral("isRead"));
    }
    save();
    ASSERT_TRUE(controller.fetch());
    const QPersistentModelIndex odd = model.indexOfObject(books.at(101));
    const QPersistentModelIndex even = model.indexOfObject(books.at(102));
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // Every other row goes: far more runs than are worth telling one by one.
    controller.setFilterPredicate(Predicate::compare("isRead", Predicate::Operator::EqualTo, true));
    EXPECT_EQ(model.rowCount(), 150);
    EXPECT_EQ(layouts.count(), 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_FALSE(odd.isValid());
    // The 51 even books 0 to 100 stay in front of book 102. Its index must be carried over by the
    // layout change, while that of book 101 must become invalid.
    EXPECT_EQ(even.row(), 51);
}

TEST_F(ArrayControllerItemModelTest, selectionsMapBetweenObjectsAndRows)
{
    QList<ManagedObject*> books;
    for (const char* title : {"a", "b", "c", "d", "e"})
        books.append(book(title, 1));
    save();
    ASSERT_TRUE(controller.fetch());

    // Given out of order and with one object twice; rows 0, 1 and 3 come back as the two ranges
    // 0-1 and 3-3.
    const QItemSelection selection = model.selectionForObjects({books.at(3), books.at(0), books.at(1), books.at(3)});
    ASSERT_EQ(selection.size(), 2) << "one range a run of rows";
    EXPECT_EQ(selection.at(0).top(), 0);
    EXPECT_EQ(selection.at(0).bottom(), 1);
    EXPECT_EQ(selection.at(0).right(), 2) << "whole rows";
    EXPECT_EQ(selection.at(1).top(), 3);
    // The ranges span three columns, so there are nine indexes, yet each object comes back once
    // and in row order.
    EXPECT_EQ(model.objectsForIndexes(selection.indexes()),
              (QList<ManagedObject*>{books.at(0), books.at(1), books.at(3)}));

    controller.setFilterPredicate(Predicate::compare("title", Predicate::Operator::NotEqualTo, "b"));
    EXPECT_EQ(model.selectionForObjects({books.at(1)}).size(), 0) << "an object not shown has no row";
    EXPECT_FALSE(model.indexOfObject(books.at(1)).isValid());
    // With b hidden, the rows are a, c, d, e.
    EXPECT_EQ(model.objectAtRow(1), books.at(2));
    EXPECT_EQ(model.objectAtRow(9), nullptr);
}

}  // namespace
