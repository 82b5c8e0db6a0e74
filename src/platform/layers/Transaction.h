#pragma once

// Groups layer changes. Inside a transaction whose actions are disabled a
// property change takes effect at once; otherwise an animatable property of
// a layer in a tree animates from its old look to the new one over the
// transaction's duration (0.25 s unless set), unless the layer's delegate
// refuses or supplies its own animation. Transactions nest; an inner one
// starts with the outer one's settings. Main thread only, like the layers.
class Transaction {
public:
    static void begin();
    static void commit();
    static int depth();

    static void setDisableActions(bool disable);
    static bool disableActions();
    static void setAnimationDuration(double seconds);
    static double animationDuration();

    static constexpr double DefaultAnimationDuration = 0.25;
};

// A transaction for the lifetime of a scope.
class TransactionScope {
public:
    explicit TransactionScope(bool disableActions = false);
    TransactionScope(bool disableActions, double duration);
    ~TransactionScope();
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;
};
