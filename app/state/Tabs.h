#pragma once

// The main window's navigation: the open tabs (materials in the reader, at most one draft of a new text),
// what the window shows now, and the labels of the material tabs. The material tabs survive a relaunch
// through the user default "openTabs".

#include "service/Material.h"

#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace vesk {

class UserDefaults;

enum class Pane { library, bag, settings };

struct Tab {
    // A material's id, or nothing for a draft.
    std::optional<QString> material;
    // Tells drafts apart: each draft gets the next number when it is opened, so a creation that ends
    // after its draft was closed never replaces a later one.
    unsigned draftSerial = 0;

    static Tab draft(unsigned serial) { return {std::nullopt, serial}; }
    static Tab of(QString id) { return {std::move(id)}; }
    bool isDraft() const { return !material; }
    bool operator==(const Tab&) const = default;
};

using Place = std::variant<Pane, Tab>;

class Tabs final : public QObject {
    Q_OBJECT
public:
    struct TabInfo {
        QString title;
        std::optional<QString> image;
        bool operator==(const TabInfo&) const = default;
    };

    // Restores the material tabs from "openTabs"; shows the library pane.
    explicit Tabs(UserDefaults& defaults, QObject* parent = nullptr);

    const std::vector<Tab>& items() const { return items_; }
    const Place& current() const { return current_; }
    const std::map<QString, TabInfo>& info() const { return info_; }
    // The open draft, if any (there is at most one).
    std::optional<Tab> draft() const;

    void setItems(std::vector<Tab> items);
    void setCurrent(Place place);
    void clearInfo();

    void open(const QString& material);
    void openDraft();
    void close(const Tab& tab);
    void replace(const Tab& tab, const QString& material);
    void setInfo(const Material& material);
    // Counts tab openings; a library load takes the mark when it starts.
    using Mark = unsigned;
    Mark mark() const { return openings_; }
    // Labels the tabs from the library and closes the material tabs missing there, except those opened
    // after `asOf` (the list was made before they existed).
    void sync(const std::vector<MaterialSummary>& library, std::optional<Mark> asOf = std::nullopt);

Q_SIGNALS:
    void itemsChanged();
    void currentChanged();
    void infoChanged();

private:
    void changeItems(std::vector<Tab> items);
    void save();
    bool holds(const Tab& tab) const;

    UserDefaults& defaults_;
    std::vector<Tab> items_;
    Place current_ = Pane::library;
    std::map<QString, TabInfo> info_;
    unsigned draftsMade_ = 0;
    Mark openings_ = 0;
    // The opening that brought each material tab in; restored tabs have none.
    std::map<QString, Mark> openedAt_;
};

} // namespace vesk
