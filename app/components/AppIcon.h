#pragma once

// The icon of the application a material came from: the icon its desktop entry names, from the icon
// theme; the product's mark when there is no such application or icon.

#include <QIcon>
#include <QWidget>

#include <optional>

namespace vesk {

class AppIcon final : public QWidget {
    Q_OBJECT
public:
    // `app` is a desktop entry id ("org.gnome.TextEditor", with or without ".desktop").
    AppIcon(std::optional<QString> app, int side, QWidget* parent = nullptr);

    // The icon of the desktop entry `app`, or a null icon when there is none.
    static QIcon forApp(const QString& app);
    // True when the mark stands in for a missing icon.
    bool showsMark() const { return icon_.isNull(); }
    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QIcon icon_;
    int side_;
};

} // namespace vesk
