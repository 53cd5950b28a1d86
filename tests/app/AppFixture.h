#pragma once

// What the app tests share: a temporary defaults file, a test clock, a keyring without a session, and the
// configuration that points the app at a local vesk-server.

#include "Clock.h"
#include "state/AppModel.h"
#include "text/ElidedButton.h"
#include "text/ElidedLabel.h"
#include "text/SelectableText.h"

#include "models/Keychain.h"
#include "platform/Http.h"
#include "service/JSONValue.h"
#include "service/Material.h"
#include "support/LocalService.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMap>
#include <QPixmap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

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

// Submits the service's sign-in page `page` as the learner `name`; the 303's Location, or empty.
inline QString submitSignInForm(const LocalService& service, const QUrl& page, const QString& name) {
    const QUrlQuery query(page);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("challenge"),
                      query.queryItemValue(QStringLiteral("challenge"), QUrl::FullyDecoded));
    form.addQueryItem(QStringLiteral("state"),
                      query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
    form.addQueryItem(QStringLiteral("name"), name);
    HttpRequest request;
    request.method = "POST";
    request.url = service.url() + "signin";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = form.toString(QUrl::FullyEncoded).toStdString();
    request.followRedirects = false;
    const HttpResponse reply = httpFetch(request);
    return reply.status == 303 ? QString::fromStdString(reply.header("Location").value_or("")) : QString();
}

// A German text "Der Hund" (id m1) with its chat c-m1.
inline Material dogMaterial() {
    Material material;
    material.id = "m1";
    material.chat = "c-m1";
    material.title = "Der Hund";
    material.languages = {"de"};
    return material;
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

// Whether `widget` draws its text cut short with "…" while its tooltip and its name for a screen reader
// hold `text` whole: elided, not cut.
inline bool elidedWhole(QWidget* widget, const QString& text) {
    if (!qobject_cast<ElidedButton*>(widget) && !qobject_cast<ElidedLabel*>(widget))
        return false;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    return widget->toolTip().contains(text) && node && node->text(QAccessible::Name) == text;
}

// The texts under `root` that do not read whole as laid out: a shown one-line label or a button narrower
// than its text (unless it elides with the whole text at hand), a wrapped label lower than its text at its
// width or narrower than its longest word.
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
                if (label->width() < label->sizeHint().width() && !elidedWhole(label, label->text()))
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
            if (!button->text().isEmpty() && button->width() < button->sizeHint().width() &&
                !elidedWhole(button, button->text()))
                note(button, button->text(), button->width(), button->sizeHint().width());
        }
    }
    return cut;
}

// A name that is a symbol or a file name ("questionmark.circle", "play.fill", "photo.png"), not words.
inline bool isFileOrSymbolName(const QString& name) {
    static const QRegularExpression file(QStringLiteral("\\.(svg|png|jpe?g|gif|webp|ico|qml|ui)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dotted(QStringLiteral("^[a-z0-9]+(\\.[a-z0-9]+)+$"));
    const QString trimmed = name.trimmed();
    return file.match(trimmed).hasMatch() ||
           (dotted.match(trimmed).hasMatch() &&
            QFile::exists(QStringLiteral(":/symbols/") + trimmed + QStringLiteral(".svg")));
}

// What a screen reader cannot use in the shown part of a window's accessible tree: a node the learner can
// focus or press, a table or a progress bar, that has no name; a text view that does not offer its text (or its
// accessible parts); a name that is a symbol or file name; and controls that read the same (same name, same
// description) so that nothing tells them apart: two beside each other, or two of one role anywhere in the window.
inline QStringList unreadableNodes(QWidget* window) {
    QStringList out;
    // Controls by what a screen reader says of them, with where each is.
    QMap<QString, QStringList> controls;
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
        const QString name = node->text(QAccessible::Name);
        const bool control = node->state().focusable || pushable;
        // A table or a progress bar is announced by its name before what it holds.
        const bool landmark = node->role() == QAccessible::Table || node->role() == QAccessible::ProgressBar;
        if ((control || landmark) && name.trimmed().isEmpty())
            out << here + QStringLiteral(" has no name");
        if (isFileOrSymbolName(name))
            out << here + QStringLiteral(" is named by a file or symbol: ") + name;
        // Texts that read alike are the same words; controls that do must be told apart, beside each other
        // whatever their role, and across the window among those of one role (many "Play" buttons).
        if (control && !name.trimmed().isEmpty() && node->role() != QAccessible::StaticText) {
            const QString reads = name + QStringLiteral(" | ") + node->text(QAccessible::Description);
            controls[path + QStringLiteral(" > ") + reads] << here;
            controls[QStringLiteral("role %1 > ").arg(node->role()) + reads] << here;
        }
        // A view that merges texts it draws (a correction's diff) offers them told apart.
        if (auto* view = qobject_cast<SelectableText*>(object);
            view && (!node->textInterface() ||
                     node->textInterface()->text(0, -1) !=
                         (view->accessibleParts().isEmpty() ? view->text().plainText()
                                                            : view->accessibleParts().join(QLatin1Char('\n')))))
            out << here + QStringLiteral(" does not offer its text");
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), here);
    };
    walk(QAccessible::queryAccessibleInterface(window), QString());
    for (auto it = controls.cbegin(); it != controls.cend(); ++it)
        if (it.value().size() > 1)
            out << QStringLiteral("%1 controls read \"%2\": %3")
                       .arg(it.value().size())
                       .arg(it.key().section(QStringLiteral(" > "), -1),
                            it.value().join(QStringLiteral(", ")));
    return out;
}

} // namespace vesk::test
