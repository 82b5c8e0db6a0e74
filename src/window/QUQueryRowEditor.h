#pragma once

#include "SmartShelfQuery.h"

#include <QHash>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractItemModel;
class QComboBox;
class QLineEdit;
class QVBoxLayout;

// The rule editor of smart shelves: one line per row of the query tree,
// indented by depth. A compound line chooses all, any or none of the rows
// under it and adds rules or groups; a comparison line chooses the
// attribute, the operator and the value. Comparison lines are numbered top
// down from 0 and their controls named "queryRow<N>.key", ".operator" and
// ".value".
class QUQueryRowEditor : public QWidget {
    Q_OBJECT

public:
    explicit QUQueryRowEditor(QWidget* parent = nullptr);
    ~QUQueryRowEditor() override;

    const SmartShelfQuery::Row& rows() const { return root_; }
    void setRows(const SmartShelfQuery::Row& root);
    Predicate predicate() const { return SmartShelfQuery::predicateForRow(root_); }

    // The values a text row may complete to: the row's attribute key path
    // and the text typed so far give the candidates. Rows of attributes
    // that complete offer them while the user types forward (never while
    // deleting); none without a source.
    using CompletionSource = std::function<QStringList(const QString& keyPath, const QString& typed)>;
    void setCompletionSource(CompletionSource source) { completionSource_ = std::move(source); }

    // The size hints of the combo boxes over one shared model, measured by
    // the first box that is asked.
    struct SharedComboBoxHints {
        QSize size;
        QSize minimum;
    };

signals:
    // The user changed the rules.
    void rowsChanged();

private:
    using Path = QList<int>;
    SmartShelfQuery::Row* rowAt(const Path& path);
    void rebuild();
    void addLines(QVBoxLayout* layout, const SmartShelfQuery::Row& row, const Path& path, int depth,
                  int* comparisonNumber);
    QWidget* compoundLine(const SmartShelfQuery::Row& row, const Path& path);
    QWidget* comparisonLine(const SmartShelfQuery::Row& row, const Path& path, int number);
    QWidget* valueEditor(const SmartShelfQuery::Row& row, const Path& path, QWidget* parent);
    void changed(bool structure);
    void attachCompletion(QLineEdit* field, const QString& keyPath);

    // The attribute names and each kind's choices, made once and shared by
    // every line's combo box, so a long query opens quickly.
    QAbstractItemModel* keyModel();
    QAbstractItemModel* operatorModel(int templateIndex);
    QAbstractItemModel* choiceModel(int templateIndex);
    // A combo box over `model` whose size hints are measured once for all
    // the boxes over that model.
    QComboBox* sharedModelComboBox(QAbstractItemModel* model, QWidget* parent);

    SmartShelfQuery::Row root_;
    QAbstractItemModel* keyModel_ = nullptr;
    QHash<int, QAbstractItemModel*> operatorModels_;
    QHash<int, QAbstractItemModel*> choiceModels_;
    QHash<const QAbstractItemModel*, std::shared_ptr<SharedComboBoxHints>> comboBoxHints_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
    CompletionSource completionSource_;
};
