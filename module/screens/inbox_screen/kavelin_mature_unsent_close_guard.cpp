/*
 * Holds back the close of a window while messages are unsent and asks the agent first. The guard
 * filters the events of its page, to learn which window to watch, and the close event of that
 * window. A held close starts `askThenClose`; a yes sets `_closing` and queues a second close,
 * which the filter lets through, while a no leaves the window open and the next close asks again.
 * `_asking` keeps repeated closes from stacking up questions.
 */
#include "inbox_screen/kavelin_mature_unsent_close_guard.h"

#include "popups/kavelin_popups.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::message;

KavelinMatureUnsentCloseContent::KavelinMatureUnsentCloseContent(int unsent, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.unsentClose"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(10);
    auto *heading = new QLabel(title());
    heading->setObjectName(QStringLiteral("kavelin.unsentClose.title"));
    heading->setWordWrap(true);
    QFont font = heading->font();
    font.setPointSize(font.pointSize() + 3);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    _sentence = new QLabel(sentence(unsent));
    _sentence->setObjectName(QStringLiteral("kavelin.unsentClose.sentence"));
    _sentence->setWordWrap(true);
    layout->addWidget(_sentence);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    _stay = new QzGlassButton(QStringLiteral("Rester"), QzGlassButtonTone::surface);
    _stay->setObjectName(QStringLiteral("kavelin.unsentClose.stay"));
    _close = new QzGlassButton(QStringLiteral("Fermer quand même"), QzGlassButtonTone::primary);
    _close->setObjectName(QStringLiteral("kavelin.unsentClose.close"));
    actions->addWidget(_stay);
    actions->addWidget(_close);
    layout->addSpacing(6);
    layout->addLayout(actions);
    connect(_stay, &QAbstractButton::clicked, this, [this] { emit answered(false); });
    connect(_close, &QAbstractButton::clicked, this, [this] { emit answered(true); });
}

QString KavelinMatureUnsentCloseContent::title() { return QStringLiteral("Des messages ne sont pas encore partis"); }

QString KavelinMatureUnsentCloseContent::sentence(int unsent) {
    // The singular sentence has its number written in and serves every count up to 1; a count of 3
    // gives "3 messages ne sont pas encore envoyés". The guard itself asks only from 1 upwards.
    if (unsent <= 1)
        return QStringLiteral("1 message n’est pas encore envoyé. Il reste enregistré sur cet appareil et partira "
                              "à la prochaine ouverture de Kavelin.");
    return QStringLiteral("%1 messages ne sont pas encore envoyés. Ils restent enregistrés sur cet appareil et "
                          "partiront à la prochaine ouverture de Kavelin.")
        .arg(unsent);
}

namespace unsent_close {

Task<bool> run(QPointer<QWidget> context, int unsent) {
    // With nothing to ask over the answer is yes, so a question that cannot be shown does not hold
    // the window open.
    if (!context) co_return true;
    KavelinPopupBuilder builder = [unsent](QWidget *) -> QWidget * {
        auto *content = new KavelinMatureUnsentCloseContent(unsent);
        auto *surface = new QzPopupSurface(content);
        surface->setMaxWidth(440);
        QObject::connect(content, &KavelinMatureUnsentCloseContent::answered, surface,
                         [surface](bool close) { closeKavelinPopup(surface, close); });
        return surface;
    };
    const QVariant result = co_await showKavelinDialog(context.data(), builder);
    // Anything but a bool true means staying, including a result that carries no answer.
    co_return result.typeId() == QMetaType::Bool && result.toBool();
}

} // namespace unsent_close

Task<bool> showKavelinMatureUnsentCloseDialog(QWidget *context, int unsent) { return unsent_close::run(context, unsent); }

// `page` must not be null: it becomes the parent, so the guard dies with it, and it is used
// unchecked below.
KavelinMatureUnsentCloseGuard::KavelinMatureUnsentCloseGuard(QWidget *page, std::function<int()> unsent, Ask ask)
    : QObject(page), _page(page), _unsent(std::move(unsent)), _ask(std::move(ask)) {
    // The page may be put in its window after it was built: the window is found again then.
    page->installEventFilter(this);
    // A page that already lies in its window may get no further ParentChange or Show, so the
    // window is also looked up now.
    watchWindow();
}

void KavelinMatureUnsentCloseGuard::watchWindow() {
    QWidget *window = _page ? _page->window() : nullptr;
    if (window == _window) return;
    if (_window) _window->removeEventFilter(this);
    _window = window;
    if (_window && _window != _page) _window->installEventFilter(this);
}

bool KavelinMatureUnsentCloseGuard::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _page && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) watchWindow();
    if (watched != _window || event->type() != QEvent::Close) return false;
    // After a yes the close passes without a new count; the messages are still unsent then, and
    // counting would ask the same question again.
    if (_closing) return false;
    const int unsent = _unsent ? _unsent() : 0;
    if (unsent <= 0) return false;
    // A close event starts out accepted, so it must be refused explicitly. Returning true below
    // then keeps it from the window's own handler, which could accept it again.
    event->ignore();
    if (!_asking) {
        // Set before the coroutine starts, because an answer given at once clears the flag inside
        // that call.
        _asking = true;
        Task<void> asking = askThenClose(this, unsent);
        Q_UNUSED(asking);
    }
    return true;
}

// Static and holding a QPointer, since the guard can be destroyed with its page while the question
// is open; `self` is tested again after the await, before a member is touched.
Task<void> KavelinMatureUnsentCloseGuard::askThenClose(QPointer<KavelinMatureUnsentCloseGuard> self, int unsent) {
    const Ask ask = self->_ask;
    const QPointer<QWidget> context = self->_page;
    bool close = false;
    try {
        // The task in a named local: g++ 12 miscompiles an await inside ?:.
        Task<bool> asking = ask ? ask(context.data(), unsent) : showKavelinMatureUnsentCloseDialog(context.data(), unsent);
        close = co_await std::move(asking);
    } catch (...) {
        // A question that throws counts as a no: the window stays and can be closed again, which
        // asks anew.
        close = false;
    }
    if (!self) co_return;
    self->_asking = false;
    if (!close || !self->_window) co_return;
    self->_closing = true;
    // After the close being handled now (an answer given at once arrives inside it).
    QMetaObject::invokeMethod(self->_window.data(), &QWidget::close, Qt::QueuedConnection);
}

} // namespace kavelin::mature_workspace
