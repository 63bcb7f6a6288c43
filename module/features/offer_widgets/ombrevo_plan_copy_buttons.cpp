/*
 * Switches the controller to a plan when its button is pressed, waits for the recomputed preview
 * and writes that preview's text to the clipboard. The controller holds the selected plan and the
 * preview; the widget keeps only the running press and a token that tells presses apart. The
 * widget or the controller may disappear during the wait, so the copy works from guarded pointers
 * and checks again that it is still current once it resumes.
 */
#include "offer_widgets/ombrevo_plan_copy_buttons.h"

#include "offers/ombrevo_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelin::ombrevo {

namespace plan_copy_detail {
// The loop index is cast to OmbrevoTrancheMode, so the order here must match that enum's values;
// index 5, ALL, also gets its own icon.
const QStringList kLabels{QStringLiteral("1T"), QStringLiteral("2T"), QStringLiteral("3T"),
                          QStringLiteral("4T"), QStringLiteral("5T"), QStringLiteral("ALL")};
} // namespace plan_copy_detail

OmbrevoPlanCopyButtons::OmbrevoPlanCopyButtons(OmbrevoController *controller, OmbrevoClipboardWrite clipboard, QWidget *parent)
    : QWidget(parent), _controller(controller), _clipboard(std::move(clipboard)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(QStringLiteral("Copier directement · nombre de tranches"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    for (int i = 0; i < plan_copy_detail::kLabels.size(); ++i) {
        const QString &label = plan_copy_detail::kLabels[i];
        auto *button = new QPushButton((i == 5 ? QStringLiteral("▦ ") : QStringLiteral("📋 ")) + label, this);
        button->setObjectName(QStringLiteral("ombrevo-copy-") + label);
        button->setAccessibleName(label);
        button->setCheckable(true);
        connect(button, &QPushButton::clicked, this, [this, i]() {
            copy(OmbrevoTrancheMode(i));
            // A click toggles a checkable button by itself, even when copy() returns at once; this
            // puts the check mark back on the controller's plan.
            refresh();
        });
        row->addWidget(button);
        _buttons << button;
    }
    column->addLayout(row);
    _hint = new QLabel(this);
    _hint->setWordWrap(true);
    QFont small = _hint->font();
    small.setPixelSize(12);
    _hint->setFont(small);
    column->addWidget(_hint);
    refresh();
}

void OmbrevoPlanCopyButtons::refresh() {
    if (!_controller) return;
    const OmbrevoController &c = *_controller;
    const bool enabled = !c.loading && c.operationCount == 0;
    for (int i = 0; i < _buttons.size(); ++i) {
        _buttons[i]->setEnabled(enabled);
        _buttons[i]->setChecked(int(c.trancheMode) == i);
    }
    _hint->setText(c.hasPendingInputs()
                       ? QStringLiteral("Choisissez vos tranches, puis validez les montants saisis avec la coche pour copier l’offre.")
                       : QStringLiteral("ALL compare ") +
                             (c.showTwoAndFour ? QStringLiteral("les cinq plans") : QStringLiteral("les plans 1T, 3T et 5T")) +
                             QStringLiteral(" ; chaque bouton calcule puis copie son offre."));
}

Task<void> OmbrevoPlanCopyButtons::copy(OmbrevoTrancheMode mode) {
    const QPointer<OmbrevoController> controller = _controller;
    if (!controller || controller->disposed || controller->loading || controller->operationCount > 0) co_return;
    // A repeated press on the plan already being copied is dropped; a press on another plan goes
    // on and takes a new token.
    if (_copying == mode && controller->trancheMode == mode) co_return;
    QPointer<OmbrevoPlanCopyButtons> self = this;
    const OmbrevoClipboardWrite clipboard = _clipboard;
    const int token = ++_token;
    _copying = mode;
    refresh();
    const auto latest = [self, token, controller]() {
        return self && self->_token == token && self->_controller == controller && controller && !controller->disposed;
    };
    try {
        Task<void> switching = controller->setTrancheMode(mode);
        // Read before the wait: if another preview request starts meanwhile, the serials differ
        // and the text of a different request is not copied.
        const int serial = controller->previewRequestSerial;
        // A typed amount still pending: the plan is switched, nothing is copied.
        if (!controller->hasPendingInputs()) {
            co_await std::move(switching);
            if (latest() && controller->canUsePreview() && controller->previewRequestSerial == serial && controller->trancheMode == mode) {
                const QString text = controller->preview.copyText.trimmed();
                if (!text.isEmpty()) {
                    // A missing writer and a refused write both end in the catch below, so the
                    // first payment offset is consumed only after a successful write.
                    if (!clipboard || !clipboard(text)) throw std::runtime_error("clipboard write failed");
                    controller->consumeFirstPaymentOffset(serial);
                }
            }
        }
    } catch (...) {
        // A superseded press stays silent, so its failure does not show up over the newer one.
        if (latest()) {
            controller->previewError = kCopyFailed;
            controller->notifyListeners();
        }
    }
    // If press 1 ends after press 2 has raised the token to 2, it leaves _copying alone, since
    // that mark now belongs to press 2.
    if (self && self->_token == token) {
        self->_copying.reset();
        self->refresh();
    }
}

} // namespace kavelin::ombrevo
