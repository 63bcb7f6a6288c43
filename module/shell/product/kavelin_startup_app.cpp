/*
 * Runs an asynchronous initializer behind a loading panel and ends on either an error panel or the
 * root application. The constructor shows the loading panel and calls beginStartup, which starts
 * attempt; attempt turns the outcome into the next panel through showPanel. A click on the retry
 * button leads back to beginStartup, so a failed start can go round again. _starting and _panel
 * are the shared state that keeps a second attempt from running beside the first or after the
 * application is up.
 */
#include "product/kavelin_startup_app.h"

#include "product/kavelin_app.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"

#include <QLabel>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelin::shell {

namespace {

// Drawn by hand in the fixed 42 by 42 box, so the coordinates below are absolute and do not scale
// with the widget.
class KavelinCloudOffIcon final : public QWidget {
public:
    explicit KavelinCloudOffIcon(QWidget *parent) : QWidget(parent) { setFixedSize(42, 42); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor red = QColor::fromRgba(0xFFFCA5A5);
        QPen pen(red, 3);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath cloud;
        cloud.moveTo(11, 31);
        cloud.cubicTo(4, 31, 4, 21, 11, 21);
        cloud.cubicTo(11, 12, 24, 9, 27, 17);
        cloud.cubicTo(35, 15, 39, 24, 34, 29);
        cloud.lineTo(33, 31);
        // Closing the path draws the flat base, from (33, 31) back to the start at (11, 31).
        cloud.closeSubpath();
        p.drawPath(cloud);
        // The stroke goes on last so that it crosses over the cloud's outline.
        p.drawLine(QPointF(7, 7), QPointF(36, 37));
    }
};

// Returns a page without a parent; showPanel gives it one. The page takes over `visual` and
// `action` by reparenting them, and a null `action` leaves out both the button and the gap above
// it.
QWidget *startupPanel(QWidget *visual, const QString &title, const QString &message, QWidget *action) {
    auto *page = new QWidget;
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->addStretch();
    auto *panel = new QWidget(page);
    panel->setObjectName(QStringLiteral("kavelin_startup_panel"));
    panel->setMaximumWidth(420);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    visual->setParent(panel);
    column->addWidget(visual, 0, Qt::AlignHCenter);
    column->addSpacing(28);
    auto *titleLabel = new QLabel(title, panel);
    titleLabel->setObjectName(QStringLiteral("kavelin_startup_title"));
    QFont titleFont = titleLabel->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(22);
    titleLabel->setFont(titleFont);
    titleLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(titleLabel);
    column->addSpacing(12);
    auto *messageLabel = new QLabel(message, panel);
    messageLabel->setObjectName(QStringLiteral("kavelin_startup_message"));
    messageLabel->setWordWrap(true);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setStyleSheet(QStringLiteral("color: #CBD5E1; line-height: 150%;"));
    messageLabel->setTextFormat(Qt::PlainText);
    column->addWidget(messageLabel);
    if (action) {
        column->addSpacing(24);
        action->setParent(panel);
        column->addWidget(action, 0, Qt::AlignHCenter);
    }
    auto *row = new QHBoxLayout;
    row->addStretch();
    // The panel is the only item with a stretch factor, so it grows first, up to its maximum of
    // 420, and the side spacers share the rest. In a page 900 wide the margins leave 836, so the
    // spacers split 416.
    row->addWidget(panel, 1);
    row->addStretch();
    outer->addLayout(row);
    outer->addStretch();
    return page;
}

} // namespace

// A null `capture` is replaced by the non-web one. The frame and its theme scope must exist before
// the first showPanel, which puts the panel inside the frame.
KavelinStartupApp::KavelinStartupApp(Initializer initializer, QString initialUri, KavelinCaptureRef capture, QWidget *parent)
    : QWidget(parent), _initializer(std::move(initializer)), _initialUri(std::move(initialUri)),
      _capture(capture ? std::move(capture) : KavelinInitialLocationCapture::nonWeb()),
      _theme(new KavelinThemeController(this)) {
    setObjectName(QStringLiteral("kavelin_startup_app"));
    setWindowTitle(QStringLiteral("Kavelin"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _frame = new QWidget(this);
    new QVBoxLayout(_frame);
    _frame->layout()->setContentsMargins(0, 0, 0, 0);
    _frame->setAutoFillBackground(true);
    KavelinThemeScope::install(_frame, _theme);
    layout->addWidget(_frame);
    showPanel(Panel::loading);
    beginStartup();
}

// No outcome means that the initializer threw or was not set, and a retry is offered. With an
// outcome, only the unblocked "publishable_key_not_configured" reason offers one; any other
// reason, or a blocked result, does not.
bool KavelinStartupApp::offersRetry(const std::optional<KavelinBootstrapResult> &outcome) {
    if (!outcome) return true;
    return !outcome->blocked && outcome->reason == QStringLiteral("publishable_key_not_configured");
}

void KavelinStartupApp::beginStartup() {
    // Ignores a call while an attempt is pending, and any call once the application is shown,
    // since that panel is final.
    if (_starting || _panel == Panel::app) return;
    _starting = true;
    ++_attempts;
    showPanel(Panel::loading);
    attempt();
}

Task<void> KavelinStartupApp::attempt() {
    // The widget can be destroyed while the initializer is awaited, so members are touched
    // afterwards only if this pointer still holds.
    QPointer<KavelinStartupApp> self = this;
    std::optional<KavelinBootstrapResult> outcome;
    try {
        // Without an initializer the outcome stays empty and is handled below like a failure.
        if (_initializer) outcome = co_await _initializer();
    } catch (...) {
        outcome.reset();
    }
    if (!self) co_return;
    _starting = false;
    // The application needs a result that is both ready and not blocked; a ready but blocked one
    // still ends on the error panel.
    if (!outcome || outcome->blocked || !outcome->ready) {
        showPanel(Panel::error, outcome);
        co_return;
    }
    showPanel(Panel::app, outcome);
}

void KavelinStartupApp::showPanel(Panel panel, const std::optional<KavelinBootstrapResult> &outcome) {
    QWidget *next = nullptr;
    if (panel == Panel::loading) {
        next = startupPanel(new KavelinBusyRing(40, 3, QColor::fromRgba(0xFF22C55E)), QStringLiteral("Démarrage de Kavelin"),
                            QStringLiteral("Préparation sécurisée de votre espace de travail…"), nullptr);
        next->setObjectName(QStringLiteral("kavelin_startup_loading"));
    } else if (panel == Panel::error) {
        // Updated only here, so during a retry it keeps the value of the last error panel.
        _retryOffered = offersRetry(outcome);
        QPushButton *retry = nullptr;
        if (_retryOffered) {
            retry = new QPushButton(QStringLiteral("⟳  Réessayer"));
            retry->setObjectName(QStringLiteral("kavelin_startup_retry"));
            retry->setMinimumHeight(40);
            connect(retry, &QPushButton::clicked, this, &KavelinStartupApp::beginStartup);
        }
        next = startupPanel(new KavelinCloudOffIcon(nullptr), QStringLiteral("Démarrage impossible"),
                            QStringLiteral("Kavelin n’a pas pu préparer votre espace. Vérifiez votre connexion, ") +
                                (_retryOffered ? QStringLiteral("puis réessayez.") : QStringLiteral("puis actualisez la page.")),
                            retry);
        next->setObjectName(QStringLiteral("kavelin_startup_error"));
    } else {
        // Dereferences `outcome`, so the application panel may only be requested with a result;
        // attempt checks that first.
        auto *app = new KavelinApp(*outcome, _initialUri, _capture);
        _app = app;
        next = app;
    }
    if (_current) {
        _current->hide();
        // Deletion is deferred because a retry click arrives here from a button inside the old
        // panel. Hiding it first keeps it from showing next to its successor until then.
        _current->deleteLater();
    }
    _current = next;
    if (panel == Panel::app) {
        // The root application has its own theme scope; the start-up frame goes.
        _frame->hide();
        next->setParent(this);
        layout()->addWidget(next);
    } else {
        next->setParent(_frame);
        _frame->layout()->addWidget(next);
    }
    next->show();
    // Stored before the signal, so a listener that calls panel() sees the new value.
    _panel = panel;
    emit panelChanged(panel);
}

} // namespace kavelin::shell
