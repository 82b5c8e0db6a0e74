/*
 * Builds conditions on people and evaluates them as a tree. A search is either a single comparison
 * or a compound holding other searches, and matches() walks down the compounds until the
 * comparisons decide.
 */
#include "PersonSearch.h"

PersonSearch PersonSearch::element(Key key, const QString& value, Comparison comparison)
{
    PersonSearch search;
    search.key_ = key;
    search.value_ = value;
    search.comparison_ = comparison;
    return search;
}

PersonSearch PersonSearch::combined(Conjunction conjunction, const QList<PersonSearch>& elements)
{
    PersonSearch search;
    search.isCompound_ = true;
    search.conjunction_ = conjunction;
    search.elements_ = elements;
    return search;
}

bool PersonSearch::matches(const Person& person) const
{
    if (isCompound_) {
        // Without this test an empty "and" would reach the end of the loop and match everybody.
        if (elements_.isEmpty())
            return false;
        for (const PersonSearch& element : elements_) {
            const bool match = element.matches(person);
            if (conjunction_ == Conjunction::Or && match)
                return true;
            if (conjunction_ == Conjunction::And && !match)
                return false;
        }
        // The loop ended without a decision: under "and" every element matched, under "or" none
        // did.
        return conjunction_ == Conjunction::And;
    }
    const Qt::CaseSensitivity sensitivity =
        comparison_ == Comparison::EqualCaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Compares whole values, not parts: "Ann" does not find "Anna".
    const auto equal = [&](const QString& a) { return a.compare(value_, sensitivity) == 0; };
    switch (key_) {
    case Key::UniqueId:
        return equal(person.uniqueId);
    case Key::FirstName:
        return equal(person.firstName);
    case Key::LastName:
        return equal(person.lastName);
    case Key::Organization:
        return equal(person.organization);
    case Key::Nickname:
        return equal(person.nickname);
    case Key::EmailAddress:
        for (const LabeledString& email : person.emails) {
            if (equal(email.value))
                return true;
        }
        return false;
    }
    return false;
}
