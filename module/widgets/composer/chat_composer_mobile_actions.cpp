/*
 * Offers the narrow layout's quick actions behind one toggle. The outer widget installs a tool
 * scope around the composer and hands it a hidden menu for placing; a click on the menu's toggle
 * builds a bottom sheet with one row per action. Items carry button builders rather than buttons,
 * so each opening gets fresh widgets that can go away with the sheet. Replacing the actions
 * replaces the menu and tells the scope about the new one.
 */
#include "composer/chat_composer_mobile_actions.h"
#include "app_widgets/chat_list_scroll_bar_style.h"

#include "composer/chat_composer_tool_row.h"
#include "composer/chat_composer_viewport.h"
#include "composer/composer_icon_button.h"
#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::widgets;

// Takes over the button by reparenting it. A null button gives a row with the label alone.
ChatComposerMobileAction::ChatComposerMobileAction(const QString &label, QWidget *button, QWidget *parent)
    : QWidget(parent), _label(label) {
    setObjectName(QStringLiteral("chat_mobile_action"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 8, 3);
    layout->setSpacing(8);
    auto *text = new QLabel(label, this);
    text->setObjectName(QStringLiteral("chat_mobile_action_label"));
    const KavelinTheme theme = kavelinThemeOf(parent ? parent : this);
    text->setFont(theme.font(KavelinTextRole::bodyLarge, QFont::DemiBold));
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, theme.scheme.onSurface);
    text->setPalette(pal);
    layout->addWidget(text, 1);
    if (button) {
        button->setParent(this);
        // Raises each dimension separately and never lowers one: a minimum of 40 x 60 becomes 48 x
        // 60.
        button->setMinimumSize(button->minimumSize().expandedTo(QSize(48, 48)));
        layout->addWidget(button);
    }
}

ChatComposerMobileToolMenu::ChatComposerMobileToolMenu(QList<ChatComposerMobileActionItem> actions, QWidget *parent)
    : QWidget(parent), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("chat_mobile_actions_menu"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the free width and pushes the toggle to the trailing edge.
    layout->addStretch(1);
    _toggle = new ComposerIconButton(ComposerIcon::apps, QStringLiteral("Outils de conversation"),
                                     ComposerIconButton::Shape::circle, this);
    _toggle->setObjectName(QStringLiteral("chat_mobile_actions_toggle"));
    ChatComposerViewport::applyButtonStyle(_toggle);
    layout->addWidget(_toggle);
    connect(_toggle, &QAbstractButton::clicked, this, [this]() { open(); });
}

// Builds the sheet from copies, so the builder does not depend on this menu, which setActions()
// may delete while the sheet is open. No member is touched after the await.
Task<void> ChatComposerMobileToolMenu::open() {
    QPointer<QWidget> context = this;
    const QList<ChatComposerMobileActionItem> actions = _actions;
    KavelinSheetOptions options;
    options.isScrollControlled = true;
    options.useSafeArea = true;
    // An upper limit for the sheet: a window 800 high allows 480.
    if (const QWidget *top = window()) options.constraints = QSize(top->width(), int(top->height() * 0.6));
    const KavelinPopupBuilder builder = [actions](QWidget *origin) -> QWidget * {
        auto *palette = new QWidget;
        palette->setObjectName(QStringLiteral("chat_mobile_actions_palette"));
        auto *column = new QVBoxLayout(palette);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(0);
        // The rows start under `origin` because the palette has no parent yet and the row's
        // constructor reads the theme from its parent. Adding them to the column then moves them
        // into the palette, which owns them from there.
        for (const ChatComposerMobileActionItem &action : actions)
            column->addWidget(new ChatComposerMobileAction(action.label, action.button ? action.button() : nullptr, origin));
        // The sheet's own surface in the look of the composer it came from.
        const KavelinTheme theme = kavelinThemeOf(origin);
        QPalette colours = palette->palette();
        colours.setColor(QPalette::Window, theme.scheme.surface);
        colours.setColor(QPalette::Base, theme.scheme.surface);
        palette->setPalette(colours);
        palette->setAutoFillBackground(true);
        auto *scroll = new QScrollArea;
        scroll->setPalette(colours);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ChatListScrollBarStyle::install(scroll->verticalScrollBar());
        scroll->setWidget(palette);
        // Asks for the content's full height up to 60 % of the window. With a window 800 high, 300
        // of content gets 300, while 700 gets 480 and scrolls.
        scroll->setMinimumHeight(qMin(palette->sizeHint().height(), origin && origin->window()
                                                                        ? int(origin->window()->height() * 0.6)
                                                                        : palette->sizeHint().height()));
        return scroll;
    };
    if (!context) co_return;
    co_await showKavelinModalBottomSheet(context, builder, options);
}

ChatComposerMobileActions::ChatComposerMobileActions(QWidget *child, QList<ChatComposerMobileActionItem> actions,
                                                     std::function<void()> scrollToLatest, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("chat_mobile_actions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The scope first: a composer inside `child` looks for it as soon as it is moved here.
    _scope = ChatComposerToolScope::install(this, nullptr, {});
    // Needs _scope, which setActions() uses without a check, and runs before `child` is added so
    // that the composer finds the tools already set.
    setActions(std::move(actions), std::move(scrollToLatest));
    if (child) layout->addWidget(child);
}

void ChatComposerMobileActions::setActions(QList<ChatComposerMobileActionItem> actions, std::function<void()> scrollToLatest) {
    // Deletion waits for the event loop, so the old menu is still alive when the scope is switched
    // to the new one below, and a call coming from that menu's own handler can return.
    if (_menu) _menu->deleteLater();
    _menu = nullptr;
    if (!actions.isEmpty()) {
        _menu = new ChatComposerMobileToolMenu(std::move(actions), this);
        _menu->hide(); // the composer's tool row places it
    }
    // With an empty list _menu is null here, which clears the tools while still passing on the
    // scroll action.
    _scope->setTools(_menu, std::move(scrollToLatest));
}

} // namespace kavelin::message
