#pragma once

// The page of the draft tab: a plain-text editor into which the learner pastes a text, and "Start". Every
// paste starts the page with the editor's whole text; the service makes a material of it, and the draft
// tab becomes that material's tab.

#include "state/Tabs.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

namespace vesk {

class AppModel;

// Reports every paste (the clipboard, the selection's middle click), never a drop.
class PasteEditor final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PasteEditor(QWidget* parent = nullptr);
    // The text as typed: no-break spaces stay, paragraph ends are line breaks.
    QString text() const;

Q_SIGNALS:
    void pasted(const QString& wholeText);
    void startRequested(); // Ctrl+Return

protected:
    void insertFromMimeData(const QMimeData* source) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool dropping_ = false;
};

class NewTextPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxLength = 200000; // UTF-16 code units, after trimming

    NewTextPage(AppModel& app, Tab tab, QWidget* parent = nullptr);

    const Tab& tab() const { return tab_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& failure() const { return failure_; }
    PasteEditor* editor() const { return editor_; }
    QPushButton* startButton() const { return start_; }
    QWidget* placeholder() const { return placeholder_; }
    QLabel* failureLabel() const { return failureLabel_; }
    QProgressBar* spinner() const { return spinner_; }

    // Starts with `text`: trimmed; nothing when blank or busy; too long gives the failure line.
    void start(const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setBusy(bool busy);
    void setFailure(std::optional<QString> failure);
    void refresh();

    AppModel& app_;
    Tab tab_;
    bool busy_ = false;
    bool focused_ = false;
    std::optional<QString> failure_;
    PasteEditor* editor_;
    QWidget* placeholder_;
    QLabel* failureLabel_;
    QProgressBar* spinner_;
    QPushButton* start_;
};

} // namespace vesk
