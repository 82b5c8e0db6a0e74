#pragma once

#include <QLabel>

// A picture that lets clicks through to what lies beneath it.
class QUIgnoreClicksImageView : public QLabel {
    Q_OBJECT

public:
    explicit QUIgnoreClicksImageView(QWidget* parent = nullptr);
    ~QUIgnoreClicksImageView() override;
};
