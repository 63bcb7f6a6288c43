#pragma once

#include "conversation_list/conversation_tile_icons.h"
#include "chat_header/kavelin_header_icons.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include <optional>

namespace kavelin::message {

// The compact icon button of the screens' header bars (the list header, the chat header).
class KavelinCompactHeaderActionButton final : public QAbstractButton {
    Q_OBJECT
public:
    struct Options {
        QString tooltip;
        ConversationTileIcon icon = ConversationTileIcon::none;
        std::function<void()> onPressed; // absent: disabled
        bool selected = false;
        bool framed = false;
        bool busy = false;
        std::optional<ConversationTileIcon> busyIcon;
        bool strong = false;
        QString controlId;
        std::optional<QColor> iconColor; // a state colour that replaces the foreground
        // A list-header icon, drawn instead of `icon` when set (and its busy form).
        KavelinHeaderIcon headerIcon = KavelinHeaderIcon::none;
        std::optional<KavelinHeaderIcon> busyHeaderIcon;
        QString semanticValue; // the accessibility value
    };

    explicit KavelinCompactHeaderActionButton(Options options, QWidget *parent = nullptr);
    void setOptions(Options options);
    const Options &options() const { return _options; }

    // The colours the button is drawn with in its current state.
    QColor foregroundColor() const;
    std::optional<QColor> backgroundColor() const;
    std::optional<QColor> borderColor() const;
    ConversationTileIcon shownIcon() const;
    KavelinHeaderIcon shownHeaderIcon() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void apply();
    Options _options;
};

// One entry of a compact popup button's menu.
struct KavelinHeaderPopupItem {
    QVariant value;
    ConversationTileIcon icon = ConversationTileIcon::none;
    QString label;
    bool selected = false;
    bool enabled = true;
    KavelinHeaderIcon headerIcon = KavelinHeaderIcon::none; // drawn instead of `icon` when set
};

// One row of a header menu as it is drawn: `iconSize` 0 draws no icon; the selected row is bold
// over a tint (and in the accent colour with `accentSelected`); a disabled row is at 38 %.
class KavelinHeaderMenuRow final : public QAbstractButton {
    Q_OBJECT
public:
    KavelinHeaderMenuRow(KavelinHeaderPopupItem item, int height, int iconSize, bool accentSelected,
                         QWidget *parent = nullptr);
    const KavelinHeaderPopupItem &item() const { return _item; }
    QSize sizeHint() const override;
    QFont rowFont() const;
    QColor textColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    KavelinHeaderPopupItem _item;
    int _height, _iconSize;
    bool _accentSelected;
};

// The column of a header menu's rows on the popup surface, `minWidth` to `maxWidth` wide.
QWidget *kavelinHeaderMenuContent(const QList<KavelinHeaderPopupItem> &items, int rowHeight, int iconSize,
                                  bool accentSelected, int minWidth, int maxWidth);
// Shows the menu under `anchor` in its window; the chosen value, or an invalid one when it is
// dismissed (outside tap, Escape) or the anchor goes.
Task<QVariant> showKavelinHeaderMenu(QWidget *anchor, QWidget *content);

// The compact button that opens a small menu of choices (filters of the list header).
class KavelinCompactHeaderPopupButton final : public QAbstractButton {
    Q_OBJECT
public:
    struct Options {
        QString tooltip;
        ConversationTileIcon icon = ConversationTileIcon::none;
        std::function<void(const QVariant &value)> onSelected;
        QList<KavelinHeaderPopupItem> items;
        bool active = false;
        bool enabled = true;
        QString controlId;
        QString valueLabel; // the accessibility value
        KavelinHeaderIcon headerIcon = KavelinHeaderIcon::none; // drawn instead of `icon` when set
        int rowHeight = 40; // of the menu's rows
        int menuMaxWidth = 280;
    };

    explicit KavelinCompactHeaderPopupButton(Options options, QWidget *parent = nullptr);
    const Options &options() const { return _options; }
    // Enabled when its flag is set, a callback exists and at least one item is enabled.
    bool isUsable() const;
    bool isExpanded() const { return _expanded; }
    // Opens the menu; the choice (or nothing) clears the expanded flag. Nothing when not usable.
    void openMenu();
    // The trigger's icon colour in its present state.
    QColor foregroundColor() const;

    QSize sizeHint() const override;

signals:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setExpanded(bool expanded);
    Options _options;
    bool _expanded = false;
};

// The row that names the Facebook page of a Messenger conversation: the Facebook mark, a 6 px
// gap and "Page : " + the name; none when the page has no usable name.
QWidget *messengerPageIdentityRow(const QString &pageName, const QFont &font, const QColor &color,
                                  QWidget *parent = nullptr);

// The surface the header popups' menus are painted on: the popup glass at 75 %.
QColor kavelinHeaderPopupSurfaceColor();

} // namespace kavelin::message
