#pragma once

#include "ModelTestSupport.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"

#include <QLocale>

// A concrete product entity below the catalogue-attributes holder, with
// one flag of its own (as the library item has), for the holder's tests.
namespace holdertest {

inline const QString TestProductEntityName = QStringLiteral("TestProduct");

class TestProduct : public QUAbstractAmazonAttributesHolderManagedObject {
public:
    bool isDeletableByUser() const override { return true; }
};

LibraryModel::EntityClass testProductClass();
// The library's entity classes followed by the test product.
std::shared_ptr<ManagedObjectModel> makeHolderModel();

class HolderFixture : public modeltest::LibraryFixture {
protected:
    HolderFixture() { model = makeHolderModel(); }
    void TearDown() override
    {
        QUAbstractAmazonAttributesHolderManagedObject::setLocale(std::nullopt);
        modeltest::LibraryFixture::TearDown();
    }

    QUAbstractAmazonAttributesHolderManagedObject* product(const QVariantMap& values = {})
    {
        auto* object = dynamic_cast<QUAbstractAmazonAttributesHolderManagedObject*>(
            context->insertNewObject(TestProductEntityName));
        EXPECT_NE(object, nullptr);
        if (object)
            object->setValuesForKeys(values);
        return object;
    }
};

}  // namespace holdertest
