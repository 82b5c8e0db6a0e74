#pragma once

#include <QDialog>

class QLabel;
class QTextBrowser;

// The about panel: a borderless panel above the other windows, centred on
// the screen, with the program's name, its version and build, and the
// credits. A click anywhere in it, Escape, or another window taking the
// focus puts it away.
class BKAboutWindow : public QDialog {
    Q_OBJECT

public:
    static inline const QString CreditsFilePath = QStringLiteral(":/about/Credits.html");
    static inline const QString WebsiteUrl = QStringLiteral("https://www.brightkettle.com/");

    // `version`: the version text with its build ("2.0.0 (v2000)").
    explicit BKAboutWindow(const QString& version, QWidget* parent = nullptr);

    // Shows the panel centred on the screen and makes it the key window.
    void showCentered();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QLabel* versionField_ = nullptr;
    QTextBrowser* creditsView_ = nullptr;
};
