/*
 * Puts a narrow bar under the given content, with a button that shows the update state and opens
 * the updates page. The footer creates the controller, whose changed signal runs rebuild, and
 * rebuild rewrites the button from available(). Refreshes come from setForeground, from the timer
 * it arms and from the closing of the page. Widgets inside the content reach the same controller
 * by walking up their parents to the footer. Teardown has an order: the flag shared with pending
 * page closes falls first, then the timer stops, then the controller is disposed.
 */
#include "updates/kavelin_native_update_footer.h"

#include "updates/kavelin_native_updates_page.h"
#include "navigation/kavelin_app_navigation.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/foreground_state.h"
#include "ui/navigator.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::native_updates {

using namespace kavelin::shell;
using namespace kavelin::theme;

namespace {

constexpr qint64 footerRefreshMicros = seconds(30);

class UpdateFooterBar final : public QWidget {
public:
    explicit UpdateFooterBar(QWidget *parent) : QWidget(parent) { setFixedHeight(42); }

protected:
    void paintEvent(QPaintEvent *) override {
        const auto tokens = kavelinThemeOf(this).tokenSet(); // a copy: the theme is a temporary
        QPainter painter(this);
        painter.fillRect(rect(), tokens.panel);
        painter.setPen(tokens.border);
        painter.drawLine(rect().topLeft(), rect().topRight());
    }
};

} // namespace

KavelinNativeUpdateFooter::KavelinNativeUpdateFooter(QWidget *content, std::shared_ptr<KavelinNativeUpdateService> service,
                                                     Clock *clock, QWidget *parent)
    : QWidget(parent), _clock(clock ? clock : &Clock::shared()),
      _controller(new KavelinNativeUpdateController(std::move(service), this)) {
    setObjectName(QStringLiteral("kavelin-native-update-footer"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stretch of 1 gives the content all the height that the fixed 42 pixel bar leaves.
    // Without content the bar stands alone.
    if (content) column->addWidget(content, 1);
    auto *bar = new UpdateFooterBar(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    _button = new KavelinShellButton(QString(), KavelinShellButton::Kind::text, KavelinShellIcon::update, bar);
    _button->setObjectName(QStringLiteral("kavelin-native-update-button"));
    connect(_button, &QAbstractButton::clicked, this, &KavelinNativeUpdateFooter::openPage);
    row->addStretch(1);
    row->addWidget(_button);
    row->addStretch(1);
    column->addWidget(bar);
    connect(_controller, &KavelinNativeUpdateController::changed, this, &KavelinNativeUpdateFooter::rebuild);
    // Called by hand once, because the button was created with an empty text and no change has
    // been signalled yet. It needs _button, so it cannot move above the button's creation.
    rebuild();
    connect(&ui::ForegroundState::shared(), &ui::ForegroundState::foregroundChanged, this,
            &KavelinNativeUpdateFooter::setForeground);
    // At creation it refreshes and arms its timer whatever the lifecycle says; later changes
    // decide (a window that was never activated still learns of a newer build).
    setForeground(true);
}

KavelinNativeUpdateFooter::~KavelinNativeUpdateFooter() {
    *_alive = false;
    // Stopped before the controller is disposed, so no tick can refresh a disposed controller.
    _timer.cancel();
    _controller->dispose();
    // The content goes after this body and its navigator then closes the open page: the
    // refresh on close must not reach the controller, a child that is gone by then.
    _controller = nullptr;
}

namespace {

// The search starts at the widget itself, so a footer passed in finds itself. A null widget skips
// the loop and gives null.
KavelinNativeUpdateFooter *nearestUpdateFooter(const QWidget *widget) {
    for (QWidget *at = const_cast<QWidget *>(widget); at; at = at->parentWidget())
        if (auto *footer = qobject_cast<KavelinNativeUpdateFooter *>(at)) return footer;
    return nullptr;
}

} // namespace

KavelinNativeUpdateController *KavelinNativeUpdateFooter::controllerOf(const QWidget *widget) {
    const KavelinNativeUpdateFooter *footer = nearestUpdateFooter(widget);
    return footer ? footer->controller() : nullptr;
}

bool KavelinNativeUpdateFooter::openPageFrom(const QWidget *widget) {
    KavelinNativeUpdateFooter *footer = nearestUpdateFooter(widget);
    if (!footer) return false;
    footer->openPage();
    return true;
}

void KavelinNativeUpdateFooter::setForeground(bool foreground) {
    // Cancelling first keeps a single timer when the foreground is reported twice in a row; for
    // the background this is the whole job.
    _timer.cancel();
    if (!foreground) return;
    _controller->refresh();
    QPointer<KavelinNativeUpdateFooter> self = this;
    _timer = _clock->periodic(footerRefreshMicros, [self]() {
        if (self) self->_controller->refresh();
    });
}

// With release 2.4.0 available the text is "Kavelin 2.4.0 disponible · Mettre à jour"; without one
// it is the plain page title.
QString KavelinNativeUpdateFooter::label() const {
    const std::optional<KavelinNativeRelease> available = _controller->available();
    return available ? QStringLiteral("Kavelin ") + available->version + QStringLiteral(" disponible · Mettre à jour")
                     : QStringLiteral("Mises à jour Kavelin");
}

void KavelinNativeUpdateFooter::rebuild() {
    _button->setText(label());
    _button->setShellIcon(_controller->available() ? KavelinShellIcon::updateFilled : KavelinShellIcon::update);
    // The two labels differ in width, so the layout has to ask for the button's size again.
    _button->updateGeometry();
    _button->update();
}

void KavelinNativeUpdateFooter::openPage() {
    ui::Navigator *navigator = navigation::KavelinNotificationNavigation::instance().navigator();
    if (!navigator) return;
    auto *page = new KavelinNativeUpdatesPage(_controller);
    Task<QVariant> shown = navigator->push(ui::RouteSettings{QStringLiteral("/updates"), {}}, page);
    // The lambda captures nothing and takes its values as parameters, because those are kept in
    // the coroutine's frame. Captures would live in the lambda object, which is gone at the end of
    // this statement while the page is still open.
    [](Task<QVariant> closed, KavelinNativeUpdateFooter *footer, std::shared_ptr<bool> alive) -> Task<void> {
        co_await std::move(closed);
        // The flag is read first: the footer is a raw pointer and may be dangling once the flag is
        // false.
        if (*alive && footer->_controller) footer->_controller->refresh();
    }(std::move(shown), this, _alive);
}

} // namespace kavelin::native_updates
