#pragma once

#include "Person.h"

#include <QList>
#include <QString>

#include <memory>

// A condition on people: one attribute compared with a value, or several
// conditions joined by "and" or "or".
class PersonSearch {
public:
    enum class Key { UniqueId, FirstName, LastName, Organization, Nickname, EmailAddress };
    enum class Comparison { Equal, EqualCaseInsensitive };
    enum class Conjunction { And, Or };

    // For EmailAddress the condition holds when any of the addresses does.
    static PersonSearch element(Key key, const QString& value, Comparison comparison = Comparison::Equal);
    // An empty list matches nobody.
    static PersonSearch combined(Conjunction conjunction, const QList<PersonSearch>& elements);

    bool matches(const Person& person) const;

private:
    PersonSearch() = default;

    bool isCompound_ = false;
    Key key_ = Key::UniqueId;
    Comparison comparison_ = Comparison::Equal;
    QString value_;
    Conjunction conjunction_ = Conjunction::And;
    QList<PersonSearch> elements_;
};
