/*
 * Keeps a stack of settings for layer changes to consult. begin() pushes a copy of those in force,
 * the setters change the top entry alone, and commit() drops it, bringing the outer settings back.
 * Each begin() therefore needs its own commit(), which TransactionScope ties to a scope.
 */
#include "Transaction.h"

#include <vector>

namespace {

struct TransactionSettings {
    bool disableActions = false;
    double duration = Transaction::DefaultAnimationDuration;
};

std::vector<TransactionSettings>& stack()
{
    static std::vector<TransactionSettings> transactions;
    return transactions;
}

TransactionSettings current()
{
    // Returned by value, so begin() can push it while the vector reallocates.
    return stack().empty() ? TransactionSettings{} : stack().back();
}

}  // namespace

void Transaction::begin()
{
    stack().push_back(current());
}

void Transaction::commit()
{
    // A commit without a begin is ignored.
    if (!stack().empty())
        stack().pop_back();
}

int Transaction::depth()
{
    return int(stack().size());
}

void Transaction::setDisableActions(bool disable)
{
    // Outside any transaction a setting would leak into every later change;
    // there it is ignored, as the implicit transaction ends with the event.
    if (!stack().empty())
        stack().back().disableActions = disable;
}

bool Transaction::disableActions()
{
    return current().disableActions;
}

void Transaction::setAnimationDuration(double seconds)
{
    if (!stack().empty())
        stack().back().duration = seconds < 0.0 ? 0.0 : seconds;
}

double Transaction::animationDuration()
{
    return current().duration;
}

TransactionScope::TransactionScope(bool disableActions)
{
    // Must come first, or the settings would land on the enclosing transaction.
    Transaction::begin();
    Transaction::setDisableActions(disableActions);
}

TransactionScope::TransactionScope(bool disableActions, double duration)
{
    Transaction::begin();
    Transaction::setDisableActions(disableActions);
    Transaction::setAnimationDuration(duration);
}

TransactionScope::~TransactionScope()
{
    Transaction::commit();
}
