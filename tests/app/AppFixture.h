#pragma once

// What the app tests share: a temporary defaults file, a test clock, a keyring without a session, and the
// configuration that points the app at a local vesk-server.

#include "Clock.h"
#include "state/AppModel.h"
#include "text/SelectableText.h"

#include "models/Keychain.h"
#include "service/JSONValue.h"
#include "support/LocalService.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace vesk::test {

inline AppConfig configFor(const std::string& site, const QTemporaryDir& folder) {
    AppConfig config;
    config.site = QUrl(QString::fromStdString(site));
    config.apiBase = QUrl(QString::fromStdString(site + "api/"));
    config.defaultsFile = QDir(folder.path()).filePath(QStringLiteral("defaults.json")).toStdString();
    return config;
}

inline AppConfig configFor(const LocalService& service, const QTemporaryDir& folder) {
    return configFor(service.url(), folder);
}

inline void writeDefaults(const QTemporaryDir& folder, const std::string& json) {
    std::ofstream(QDir(folder.path()).filePath(QStringLiteral("defaults.json")).toStdString()) << json;
}

inline void setSession(const std::optional<std::string>& token) {
    Keychain::write("session-token", token);
}

// `widget` as the learner sees it: its window shown and exposed, pending events (deferred deletions, layout
// requests) delivered and every layout done, then grabbed. A window that was hidden is hidden again.
inline QPixmap grabShown(QWidget* widget) {
    QWidget* window = widget->window();
    const bool hidden = !window->isVisible();
    if (hidden)
        window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("grabShown: the window was not exposed");
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        for (QWidget* child : window->findChildren<QWidget*>())
            if (child->layout())
                child->layout()->activate();
        if (window->layout())
            window->layout()->activate();
    }
    QPixmap shot = widget->grab();
    if (hidden)
        window->hide();
    return shot;
}

inline void saveArtefact(QWidget* widget, const QString& name) {
    QDir().mkpath(QStringLiteral(VESK_ARTEFACTS));
    grabShown(widget).save(QStringLiteral(VESK_ARTEFACTS "/") + name + QStringLiteral(".png"));
}

// A sampled pixel of a grab is `expected` within `tolerance` on each channel (antialiasing, blending).
inline bool colourNear(QColor actual, QColor expected, int tolerance = 3) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// The texts under `root` that do not read whole as laid out: a shown one-line label or a button narrower
// than its text, a wrapped label lower than its text at its width or narrower than its longest word.
inline QStringList cutTexts(QWidget* root) {
    QStringList cut;
    const auto note = [&](QWidget* widget, const QString& text, int has, int needs) {
        cut << QStringLiteral("%1 \"%2\": %3 < %4")
                   .arg(QString::fromLatin1(widget->metaObject()->className()), text.left(40))
                   .arg(has)
                   .arg(needs);
    };
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root))
            continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText)
                continue;
            if (!label->wordWrap()) {
                if (label->width() < label->sizeHint().width())
                    note(label, label->text(), label->width(), label->sizeHint().width());
                continue;
            }
            const QFontMetrics metrics(label->font());
            int longest = 0;
            for (const QString& word : label->text().split(QRegularExpression(QStringLiteral("\\s+"))))
                longest = std::max(longest, metrics.horizontalAdvance(word));
            const QMargins margins = label->contentsMargins();
            const int room = label->width() - margins.left() - margins.right() - 2 * label->margin();
            if (room < longest)
                note(label, label->text(), room, longest);
            else if (label->height() < label->heightForWidth(label->width()))
                note(label, label->text(), label->height(), label->heightForWidth(label->width()));
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (!button->text().isEmpty() && button->width() < button->sizeHint().width())
                note(button, button->text(), button->width(), button->sizeHint().width());
        }
    }
    return cut;
}

// What a screen reader cannot use in the shown part of a window's accessible tree: a node the learner can
// focus or press that has no name, and a text view that does not offer its text.
inline QStringList unreadableNodes(QWidget* window) {
    QStringList out;
    std::function<void(QAccessibleInterface*, const QString&)> walk = [&](QAccessibleInterface* node,
                                                                          const QString& path) {
        if (!node || !node->isValid() || node->state().invisible)
            return;
        QObject* object = node->object();
        const QString here =
            path + QLatin1Char('/') +
            (object
                 ? QString::fromLatin1(object->metaObject()->className()) +
                       (object->objectName().isEmpty() ? QString() : QLatin1Char('#') + object->objectName())
                 : QStringLiteral("(%1)").arg(node->role()));
        QAccessibleActionInterface* actions = node->actionInterface();
        const bool pushable =
            actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction());
        if ((node->state().focusable || pushable) && node->text(QAccessible::Name).trimmed().isEmpty())
            out << here + QStringLiteral(" has no name");
        if (auto* view = qobject_cast<SelectableText*>(object);
            view &&
            (!node->textInterface() || node->textInterface()->text(0, -1) != view->text().plainText()))
            out << here + QStringLiteral(" does not offer its text");
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), here);
    };
    walk(QAccessible::queryAccessibleInterface(window), QString());
    return out;
}

} // namespace vesk::test
