#pragma once

// What the widget view tests share: the tools' sample inputs as props, an app on a scripted server and the
// test clock, a material chat, the context of a block of the tutor message "t1", and showing a view at a
// width.

#include "AppFixture.h"
#include "components/ComponentContext.h"
#include "harness/ComponentProps.h"
#include "state/ChatModel.h"
#include "support/ScriptedServer.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace vesk::test {

// The sample input of a tool in resources/harness/tools.json, decoded as its props.
inline ComponentProps toolSample(std::string_view widget) {
    QFile file(QStringLiteral(VESK_SOURCE_DIR "/resources/harness/tools.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("tools.json is missing");
    const QJsonArray tools = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue& tool : tools) {
        const QJsonObject object = tool.toObject();
        if (object.value(QStringLiteral("widget")).toString() !=
            QString::fromUtf8(widget.data(), widget.size()))
            continue;
        const QByteArray json =
            QJsonDocument(object.value(QStringLiteral("sample")).toObject()).toJson(QJsonDocument::Compact);
        return widgetDecoders().at(widget)(json.toStdString());
    }
    qFatal("no sample for %s", std::string(widget).c_str());
}

class WidgetFixture {
protected:
    void startApp() {
        folder_ = std::make_unique<QTemporaryDir>();
        writeDefaults(*folder_, "{}");
        setSession(std::string("t"));
        app_ = std::make_unique<AppModel>(configFor(server_.url("/"), *folder_), clock_);
        Material material;
        material.id = "m1";
        material.chat = "c1";
        material.languages = {"de"};
        chat_ = std::make_unique<ChatModel>(ChatSubject(material), *app_);
    }
    void stopApp() {
        chat_.reset();
        app_.reset();
    }
    ComponentContext context(int position = 0) {
        return ComponentContext::forBlock(chat_.get(), QStringLiteral("t1"), position);
    }
    void show(QWidget& view, int width = 440) {
        view.resize(width, 10);
        // Pending layout requests first (a view that changed has posted them): the height follows them.
        for (int round = 0; round < 3; ++round)
            QApplication::processEvents();
        if (view.layout())
            view.layout()->activate();
        view.resize(width,
                    view.heightForWidth(width) > 0 ? view.heightForWidth(width) : view.sizeHint().height());
        view.show();
        QApplication::processEvents();
    }

    ScriptedServer server_;
    TestClock clock_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<AppModel> app_;
    std::unique_ptr<ChatModel> chat_;
};

} // namespace vesk::test
