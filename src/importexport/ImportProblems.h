#pragma once

#include <QList>
#include <QString>

// What an import could not take as it stood, by line: the first hundred
// are kept with their line, the rest only counted.
class ImportProblems {
public:
    static constexpr int listedCount = 100;

    struct Problem {
        qint64 line = 0;
        QString description;
        bool operator==(const Problem&) const = default;
    };

    void add(qint64 line, const QString& description);
    void clear();

    bool isEmpty() const { return count_ == 0; }
    qint64 count() const { return count_; }
    const QList<Problem>& listed() const { return listed_; }
    // One line per listed problem ("Line 12: ..."), then how many more.
    QString report() const;

private:
    QList<Problem> listed_;
    qint64 count_ = 0;
};
