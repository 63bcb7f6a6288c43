/*
 * Builds a centred column of icon, text and button, and shows the button only while the channel
 * filter hides conversations. The controller's changed signal drives refresh(), which re-evaluates
 * that condition; a click sets the channel filter to "all", and the button follows on the next
 * change. The controller is held weakly and can be replaced or null, in which case the button is
 * hidden.
 */
#include "inbox_screen/kavelin_mature_empty_chat_panel.h"

#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"

#include <QPainter>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::theme;

KavelinMatureEmptyChatPanel::KavelinMatureEmptyChatPanel(KavelinMatureWorkspaceController *controller, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-mature-empty-chat-panel"));
    auto *column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addStretch();
    column->addWidget(new KavelinIconView(KavelinShellIcon::inbox, 44, KavelinIconView::Tone::muted), 0, Qt::AlignHCenter);
    auto *text = new KavelinShellLabel(QStringLiteral("Sélectionnez une conversation Kavelin."),
                                       KavelinTextRole::bodyLarge, -1, KavelinShellLabel::Tone::muted);
    text->setObjectName(QStringLiteral("kavelin-empty-chat-text"));
    text->setAlignment(Qt::AlignCenter);
    // The whole column's width, the text centred in it: a wrapping label placed with an
    // alignment keeps the height of one line at its preferred width and loses the second line
    // when the pane is narrower.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    text->setSizePolicy(policy);
    column->addWidget(text);
    _showAll = new KavelinShellButton(QStringLiteral("Afficher toutes les conversations"),
                                      KavelinShellButton::Kind::outlined, KavelinShellIcon::inbox);
    _showAll->setObjectName(QStringLiteral("kavelin-empty-show-all-conversations"));
    connect(_showAll, &QAbstractButton::clicked, this, [this]() {
        // The controller is looked up at click time, so this connection stays valid after
        // setController() swaps it.
        if (_controller) _controller->filters().setChannel(QStringLiteral("all"));
    });
    column->addWidget(_showAll, 0, Qt::AlignHCenter);
    column->addStretch();
    // Comes last because it calls refresh(), which needs _showAll to exist.
    setController(controller);
}

void KavelinMatureEmptyChatPanel::setController(KavelinMatureWorkspaceController *controller) {
    // Without this, a replaced controller would keep triggering refreshes, and setting the same
    // one twice would connect it twice.
    if (_changed) disconnect(_changed);
    _controller = controller;
    if (_controller)
        _changed = connect(_controller, &KavelinMatureWorkspaceController::changed, this,
                           &KavelinMatureEmptyChatPanel::refresh);
    refresh();
}

bool KavelinMatureEmptyChatPanel::showsAllConversationsButton() const {
    if (!_controller) return false;
    // The filter is compared trimmed and in lower case, so " ALL " counts as "all". An unknown
    // total is read as zero and hides the button: "whatsapp" with a total of 5 shows it, with no
    // total it does not.
    return _controller->filters().channel().trimmed().toLower() != QLatin1String("all") &&
           _controller->counts.channelCount(QStringLiteral("all")).value_or(0) > 0;
}

void KavelinMatureEmptyChatPanel::refresh() { _showAll->setVisible(showsAllConversationsButton()); }

void KavelinMatureEmptyChatPanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // The colour is looked up on each paint, so a repaint picks up the theme then in force.
    painter.fillRect(rect(), kavelinThemeOf(this).scaffold);
}

} // namespace kavelin::mature_workspace
