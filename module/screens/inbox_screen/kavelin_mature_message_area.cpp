/*
 * Keeps four pages in a stack, one per State, and shows one at a time. The constructor builds them
 * through statePage() and adds them in the enum's order, because setState() uses the enum's value
 * as the stack index. stateFor() only decides: it changes nothing, and its answer takes effect
 * when the owner passes it to setState().
 */
#include "inbox_screen/kavelin_mature_message_area.h"

#include "bubbles/bubble_spinner.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"

#include <QStackedLayout>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace message_area {

// Content that wraps its text (`hasHeightForWidth`) spans the page's width and centres its text
// itself: the column measures its height at the full width, so a narrower, centred item would wrap
// onto more lines than it was given room for.
QWidget *statePage(KavelinMatureMessageArea::State state, const QString &label, QWidget *content) {
    // Created without a parent: the stack reparents the page when it is added, and the page's own
    // layout does the same for `content`.
    auto *page = new QWidget;
    accessibility::setControl(page, QStringLiteral("kavelin.message.state.") + KavelinMatureMessageArea::stateName(state),
                              label);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // The timeline fills the whole page; in the other states two equal stretches centre the
    // content vertically.
    if (state == KavelinMatureMessageArea::State::loaded) {
        layout->addWidget(content, 1);
    } else {
        layout->addStretch(1);
        layout->addWidget(content, 0, content->hasHeightForWidth() ? Qt::Alignment() : Qt::AlignHCenter);
        layout->addStretch(1);
    }
    return page;
}

// The centred progress indicator, in the theme's accent.
class LoadingIndicator final : public QWidget {
public:
    LoadingIndicator() {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // This colour only serves until the first show, when showEvent() replaces it.
        _spinner = new BubbleSpinner(32, 3.0, QColor(0x4E, 0x8E, 0xA8));
        layout->addWidget(_spinner, 0, Qt::AlignCenter);
    }

protected:
    void showEvent(QShowEvent *event) override {
        _spinner->setColor(kavelinTokens(this).accent);
        QWidget::showEvent(event);
    }

private:
    BubbleSpinner *_spinner;
};

} // namespace message_area

KavelinMatureMessageArea::KavelinMatureMessageArea(QWidget *timeline, std::function<void()> retry, QWidget *parent)
    : QWidget(parent), _timeline(timeline) {
    namespace m = message_area;
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);

    // Pages go in as loading 0, error 1, empty 2, loaded 3. A new state must take the same place
    // here and in the enum, or setState() shows the wrong page.
    _stack->addWidget(m::statePage(State::loading, QStringLiteral("Chargement des messages Kavelin"), new m::LoadingIndicator));

    auto *reload = new KavelinShellButton(QStringLiteral("Recharger la conversation"), KavelinShellButton::Kind::outlined,
                                          KavelinShellIcon::refresh);
    reload->setObjectName(QStringLiteral("kavelin-message-retry"));
    // The lambda holds its own copy of `retry`; an empty one is accepted and makes the click do
    // nothing.
    connect(reload, &QAbstractButton::clicked, this, [retry]() {
        if (retry) retry();
    });
    _stack->addWidget(m::statePage(State::error, QStringLiteral("Erreur de chargement des messages Kavelin"), reload));

    auto *empty = new KavelinShellLabel(QStringLiteral("Aucun message dans cette conversation."),
                                        KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
    empty->setObjectName(QStringLiteral("kavelin-message-empty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setContentsMargins(24, 0, 24, 0);
    _stack->addWidget(m::statePage(State::empty, QStringLiteral("Aucun message Kavelin"), empty));

    // A null timeline becomes a blank widget, so the loaded page has content and timeline() has
    // something to return.
    if (!_timeline) _timeline = new QWidget;
    _stack->addWidget(m::statePage(State::loaded, QStringLiteral("Messages Kavelin chargés"), _timeline));
    setState(State::loading);
}

KavelinMatureMessageArea::State KavelinMatureMessageArea::stateFor(bool loadingShown, bool errorShown,
                                                                   int visibleMessages) {
    // With 12 messages visible both flags are ignored and the result is loaded; with none and both
    // flags set, loading wins over error.
    if (loadingShown && visibleMessages == 0) return State::loading;
    if (errorShown && visibleMessages == 0) return State::error;
    if (visibleMessages == 0) return State::empty;
    return State::loaded;
}

QString KavelinMatureMessageArea::stateName(State state) {
    switch (state) {
    case State::loading: return QStringLiteral("loading");
    case State::error: return QStringLiteral("error");
    case State::empty: return QStringLiteral("empty");
    case State::loaded: return QStringLiteral("loaded");
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn when a
    // new state has no name here.
    return {};
}

void KavelinMatureMessageArea::setState(State state) {
    _state = state;
    // Switching only changes which page is visible: the timeline is kept, not rebuilt, while
    // another state shows.
    _stack->setCurrentIndex(int(state));
}

} // namespace kavelin::mature_workspace
