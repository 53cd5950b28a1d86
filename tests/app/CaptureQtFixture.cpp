// A Qt window for the capture tests: a text field with a selection. Prints "ready" once shown.
// Usage: capture_qt_fixture TEXT SELECTION
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString text = QString::fromUtf8(argv[1]);
    const QString selection = QString::fromUtf8(argv[2]);
    QPlainTextEdit edit;
    edit.setWindowTitle(QStringLiteral("Qt fixture"));
    edit.setPlainText(text);
    QTextCursor cursor = edit.textCursor();
    const auto at = text.indexOf(selection);
    cursor.setPosition(static_cast<int>(at));
    cursor.setPosition(static_cast<int>(at + selection.size()), QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
    edit.resize(600, 300);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    QTimer::singleShot(500, [] {
        std::puts("ready");
        std::fflush(stdout);
    });
    return app.exec();
}
