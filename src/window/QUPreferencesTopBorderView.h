#pragma once

#include <QWidget>

// The thin border under the toolbar of the preferences window: a light
// grey band with a grey line and a white highlight.
class QUPreferencesTopBorderView : public QWidget {
    Q_OBJECT

public:
    explicit QUPreferencesTopBorderView(QWidget* parent = nullptr);
    ~QUPreferencesTopBorderView() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
