/*
 * Offers fixed demonstration plans through two routes: a sheet that inserts or sends an offer
 * text, and a burst of pills that yields one plan. Both build their controls from plans() and
 * identify a choice by its index in that list. The sheet passes text to the callbacks in its
 * inputs, while the burst closes its overlay with the index and showQuickBurst() turns that back
 * into a plan. Work that waits on a callback checks that the sheet still exists before using it
 * again.
 */
#include "message/chat/widgets/input/fake_ombrevo_offer_tools.h"

#include "message/shared/popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/overlay_host.h"
#include "widgets/qz_glass_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::message {

using ombrevo::OmbrevoPlan;
using widgets::QzGlassButton;
using widgets::QzGlassButtonTone;

// The function-local static is built on first use, and later callers share the same instance.
std::shared_ptr<FakeOmbrevoOfferTools> FakeOmbrevoOfferTools::shared() {
    static const std::shared_ptr<FakeOmbrevoOfferTools> tools = std::make_shared<FakeOmbrevoOfferTools>();
    return tools;
}

// The order matters: indexes from the sheet and the burst refer to it, and the burst highlights
// the plan at index 1.
QList<OmbrevoPlan> FakeOmbrevoOfferTools::plans() {
    return {{QStringLiteral("comptant"), QStringLiteral("Comptant")},
            {QStringLiteral("3x"), QStringLiteral("3 mensualités")},
            {QStringLiteral("6x"), QStringLiteral("6 mensualités")}};
}

QString FakeOmbrevoOfferTools::offerText(const OmbrevoPlan &plan) {
    return QStringLiteral("*OFFRE OMBREVO (démonstration)*\nFormule : ") + plan.label +
           QStringLiteral("\nMontants indicatifs, à confirmer par l’équipe.\n\n*MOYENS DE PAIEMENT* 💰\nOrange Money · MTN MoMo");
}

QWidget *FakeOmbrevoOfferTools::buildComposerSheet(ombrevo::OmbrevoSheetInputs inputs) {
    // Created without a parent, so whoever receives the sheet has to place and own it.
    return new FakeOmbrevoSheet(std::move(inputs));
}

// Yields no plan when there is no context, when the context has no overlay host, or when the burst
// is dismissed. The context is used only before the co_await, so it may disappear while the burst
// is open.
Task<std::optional<OmbrevoPlan>> FakeOmbrevoOfferTools::showQuickBurst(QWidget *context, QPointF globalOrigin) {
    ui::OverlayHost *host = context ? ui::OverlayHost::of(context) : nullptr;
    if (!host) co_return std::nullopt;
    QWidget *window = context->window();
    // The burst uses this point in its own coordinates, so it relies on the fill placement below
    // to line up with the window.
    auto *burst = new FakeOmbrevoQuickBurst(QPointF(window->mapFromGlobal(globalOrigin.toPoint())));
    ui::OverlayOptions options;
    options.name = QStringLiteral("kavelin.composer.ombrevo_quick_burst");
    options.barrierColor = QColor(0, 0, 0, 0);
    options.barrierDismissible = false; // the burst's own backdrop closes it
    options.transition = ui::OverlayTransition::none;
    options.placement = ui::overlay_placement::fill();
    Task<QVariant> shown = host->show(burst, options);
    const QVariant chosen = co_await std::move(shown);
    const QList<OmbrevoPlan> all = plans();
    // A dismissal carries no valid value. Otherwise only 0 to 2 are accepted with the three plans,
    // which guards the at() call below.
    if (!chosen.isValid() || chosen.toInt() < 0 || chosen.toInt() >= all.size()) co_return std::nullopt;
    co_return all.at(chosen.toInt());
}

// The conversation id and plan id are only checked for being present; the text depends on the
// plan's label alone. As this is a coroutine, the exception goes to the Task's promise instead of
// straight to the caller.
Task<QString> FakeOmbrevoOfferTools::prepareQuickOffer(QString conversationId, OmbrevoPlan plan,
                                                       ombrevo::OmbrevoConversationCountry) {
    if (conversationId.trimmed().isEmpty() || plan.id.isEmpty()) throw std::runtime_error("offre incomplète");
    co_return offerText(plan);
}

// ---- Sheet ----

FakeOmbrevoSheet::FakeOmbrevoSheet(ombrevo::OmbrevoSheetInputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("fake_ombrevo_sheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Offre Ombrevo"), this);
    QFont big = title->font();
    big.setPixelSize(18);
    big.setWeight(QFont::Bold);
    title->setFont(big);
    column->addWidget(title);
    auto *note = new QLabel(QStringLiteral("Version de démonstration : les formules et montants sont fixes."), this);
    note->setWordWrap(true);
    column->addWidget(note);
    const QList<OmbrevoPlan> plans = FakeOmbrevoOfferTools::plans();
    QPointer<FakeOmbrevoSheet> self = this;
    for (int i = 0; i < plans.size(); ++i) {
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("fake_ombrevo_plan_") + plans[i].id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *label = new QLabel(plans[i].label, row);
        line->addWidget(label, 1);
        auto *insert = new QzGlassButton(QStringLiteral("Insérer"), QzGlassButtonTone::surface, row);
        insert->setObjectName(QStringLiteral("fake_ombrevo_insert"));
        // Captures the index by value, since i changes with each turn of the loop.
        QObject::connect(insert, &QAbstractButton::clicked, this, [self, i]() {
            if (self) self->insertPlan(i);
        });
        line->addWidget(insert);
        auto *send = new QzGlassButton(QStringLiteral("Envoyer"), QzGlassButtonTone::primary, row);
        send->setObjectName(QStringLiteral("fake_ombrevo_send"));
        // sendPlan() tests the same flag again, because it can also be called without the button.
        send->setEnabled(_inputs.sendingAllowed);
        QObject::connect(send, &QAbstractButton::clicked, this, [self, i]() {
            if (self) self->sendPlan(i);
        });
        line->addWidget(send);
        column->addWidget(row);
    }
    // Takes up spare height, so the rows stay together at the top.
    column->addStretch(1);
}

// An index out of range does nothing. Without a guard, insertion is allowed.
Task<void> FakeOmbrevoSheet::insertPlan(int index) {
    const QList<OmbrevoPlan> plans = FakeOmbrevoOfferTools::plans();
    if (index < 0 || index >= plans.size()) co_return;
    QPointer<FakeOmbrevoSheet> self = this;
    // Copied into the coroutine frame: if the sheet is destroyed while the guard runs, the
    // function being awaited must not vanish with _inputs.
    const std::function<Task<bool>()> guard = _inputs.insertGuard;
    const bool allowed = guard ? co_await guard() : true;
    // self is tested first, so _inputs is not read once the sheet is gone.
    if (!self || !allowed || !_inputs.insert) co_return;
    _inputs.insert(FakeOmbrevoOfferTools::offerText(plans[index]));
}

// Returns false without sending when the index, the permission or the callback is missing.
// Otherwise it returns the callback's own answer, even if the sheet has been closed meanwhile.
Task<bool> FakeOmbrevoSheet::sendPlan(int index) {
    const QList<OmbrevoPlan> plans = FakeOmbrevoOfferTools::plans();
    if (index < 0 || index >= plans.size() || !_inputs.sendingAllowed || !_inputs.send) co_return false;
    QPointer<FakeOmbrevoSheet> self = this;
    const std::function<Task<bool>(QString)> send = _inputs.send;
    const bool sent = co_await send(FakeOmbrevoOfferTools::offerText(plans[index]));
    if (self && sent && _inputs.closeAfterSend) closeKavelinPopup(this, true);
    co_return sent;
}

void FakeOmbrevoSheet::showEvent(QShowEvent *event) {
    // The labels take the look's text colour (the sheet sits on the look's surface).
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    // The search is recursive, so it reaches the plan labels nested in the rows as well as the
    // title and note. Running on show picks up the theme in force at that moment.
    for (QLabel *label : findChildren<QLabel *>()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, theme.scheme.onSurface);
        label->setPalette(palette);
    }
    QWidget::showEvent(event);
}

void FakeOmbrevoSheet::paintEvent(QPaintEvent *) {
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.scheme.surface);
    p.drawRoundedRect(QRectF(rect()), 20, 20);
}

// ---- Quick burst ----

FakeOmbrevoQuickBurst::FakeOmbrevoQuickBurst(QPointF origin, QWidget *parent) : QWidget(parent), _origin(origin) {
    setObjectName(QStringLiteral("fake_ombrevo_quick_burst"));
    setAttribute(Qt::WA_TranslucentBackground);
    const QList<OmbrevoPlan> plans = FakeOmbrevoOfferTools::plans();
    for (int i = 0; i < plans.size(); ++i) {
        auto *pill = new QzGlassButton(plans[i].label, i == 1 ? QzGlassButtonTone::primary : QzGlassButtonTone::surface, this);
        pill->setObjectName(QStringLiteral("fake_ombrevo_pill_") + plans[i].id);
        QPointer<FakeOmbrevoQuickBurst> self = this;
        QObject::connect(pill, &QAbstractButton::clicked, this, [self, i]() {
            // The host is looked up at click time, because the burst has no overlay around it yet
            // when the constructor runs. The index passed here is what showQuickBurst() receives.
            if (auto *host = self ? ui::OverlayHost::of(self) : nullptr) host->close(self, i);
        });
        _pills.append(pill);
    }
}

void FakeOmbrevoQuickBurst::resizeEvent(QResizeEvent *) {
    // The pills on an arc above the origin, kept inside the window.
    const int n = int(_pills.size());
    for (int i = 0; i < n; ++i) {
        QWidget *pill = _pills[i];
        pill->adjustSize();
        // Spreads the pills from a quarter to three quarters of pi. A single pill takes the
        // middle, which also avoids dividing by zero.
        const double angle = M_PI * (0.25 + 0.5 * (n == 1 ? 0.5 : double(i) / (n - 1)));
        // With three pills the offsets from the origin are about (-156, -81), (0, -104) and (156,
        // -81). Negative y is upwards.
        const QPointF centre = _origin + QPointF(-std::cos(angle) * 220, -std::sin(angle) * 80 - 24);
        QRect r(QPoint(0, 0), pill->sizeHint());
        r.moveCenter(centre.toPoint());
        // std::clamp needs its upper bound to be no lower than the lower one. For an 80 wide pill
        // in a width of 60 the bound would be -24, so it is raised to 4.
        r.moveLeft(std::clamp(r.left(), 4, std::max(4, width() - r.width() - 4)));
        r.moveTop(std::clamp(r.top(), 4, std::max(4, height() - r.height() - 4)));
        pill->setGeometry(r);
    }
}

void FakeOmbrevoQuickBurst::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 60));
}

// Pills are child widgets that take their own presses, so this sees those on the backdrop.
// Accepting the event keeps it from going on to the parent.
void FakeOmbrevoQuickBurst::mousePressEvent(QMouseEvent *event) {
    event->accept();
    if (auto *host = ui::OverlayHost::of(this)) host->close(this); // dismissed without a plan
}

} // namespace kavelin::message
