// Letting a view go: at once it hands the keyboard on by the focus rule, leaves its parent's layout, child lookups and
// accessible children; it is deleted on a later loop turn, or with its former parent if that goes first.

#include "Retire.h"
#include "components/FocusOrder.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace vesk;

class RetireTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { watchFocus(); }
    void letsGoAtOnce_data();
    void letsGoAtOnce();
    void windowsGoWithTheirKeeper_data();
    void windowsGoWithTheirKeeper();
};

void RetireTest::letsGoAtOnce_data() {
    QTest::addColumn<bool>("focused");     // its button holds the keyboard
    QTest::addColumn<bool>("parentFirst"); // its former parent goes before the loop comes round
    QTest::newRow("keyboard inside, loop first") << true << false;
    QTest::newRow("keyboard inside, parent first") << true << true;
    QTest::newRow("keyboard elsewhere, loop first") << false << false;
}

void RetireTest::letsGoAtOnce() {
    QFETCH(bool, focused);
    QFETCH(bool, parentFirst);
    auto* window = new QWidget;
    auto* column = new QVBoxLayout(window);
    auto* view = new QWidget(window);
    auto* row = new QVBoxLayout(view);
    auto* send = new QPushButton(QStringLiteral("Send"), view);
    row->addWidget(send);
    column->addWidget(view);
    auto* note = new QLineEdit(window);
    note->setAccessibleName(QStringLiteral("Note"));
    column->addWidget(note);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QApplication::setActiveWindow(window);
    (focused ? static_cast<QWidget*>(send) : note)->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::focusWidget(), focused ? static_cast<QWidget*>(send) : note);

    QPointer<QWidget> kept(view);
    retire(view);

    // The keyboard goes to the nearest named control around the view; a control elsewhere keeps it.
    QCOMPARE(QApplication::focusWidget(), note);
    QVERIFY(kept && view->isHidden() && !view->parentWidget());
    QCOMPARE(column->indexOf(view), -1);
    QVERIFY(!window->findChildren<QPushButton*>().contains(send));
    // Its former parent no longer lists it, nor its "Send", among what it shows.
    QAccessibleInterface* parent = QAccessible::queryAccessibleInterface(window);
    for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface* child = parent->child(i);
        QVERIFY(child->object() != view);
        QVERIFY(child->state().invisible || child->text(QAccessible::Name) != QStringLiteral("Send"));
    }
    QVERIFY(QAccessible::queryAccessibleInterface(send)->state().invisible);

    QPointer<QWidget> windowKept(window);
    if (parentFirst) {
        delete window;
        QVERIFY(!kept);
    } else {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!kept);
        QVERIFY(windowKept);
        delete window;
    }
}

void RetireTest::windowsGoWithTheirKeeper_data() {
    QTest::addColumn<bool>("keeperFirst"); // the keeper goes before the loop comes round
    QTest::newRow("loop first") << false;
    QTest::newRow("keeper first") << true;
}

// A window with no parent to go with goes on a later loop turn, or with the keeper that retired it.
void RetireTest::windowsGoWithTheirKeeper() {
    QFETCH(bool, keeperFirst);
    auto keeper = std::make_unique<RetiredWindows>();
    auto* panel = new QWidget;
    panel->show();
    QPointer<QWidget> kept(panel);
    keeper->retire(panel);
    QVERIFY(kept && panel->isHidden());
    if (keeperFirst)
        keeper.reset();
    else
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!kept);
    keeper.reset(); // nothing left to delete twice
}

std::unique_ptr<QObject> makeRetireTest() {
    return std::make_unique<RetireTest>();
}

#include "RetireTest.moc"
