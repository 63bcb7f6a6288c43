/*
 * Builds the card that shows a conversation's WhatsApp number beside the one on its invoice, with
 * the differing digits highlighted, and offers to open, re-check or postpone. The content is not
 * edited in place: new inputs, a new answer or a change of privacy masking each call `rebuild`,
 * which makes a fresh widget tree from `_inputs`, `_answer` and `_masked`. Only the accountability
 * panel is carried over from one tree to the next. An issue with an invoice reference gets the
 * comparison, one without gets a yes or no question.
 */
#include "reconciliation/qvtr_reconciliation_card.h"

#include "feedback/conversation_feedback.h"
#include "plugin_api/clipboard_text.h"
#include "privacy/privacy_masking_builder.h"
#include "app_services/host_plugins.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "text_rules/masking_rules.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kavelin::reconciliation {

using namespace kavelin::shell;
using namespace kavelin::theme;

namespace card_parts {

QString masked(const QString &value, bool mode) { return utils::maskSensitiveNumber(value, mode); }
// An invoice reference is not shaped like a number: half of it is hidden.
QString maskedReference(const QString &value, bool mode) { return utils::maskSensitiveFreeText(value, mode); }

KavelinShellButton *compactCopy(const QString &tooltip, const char *name) {
    auto *button = new KavelinShellButton(tooltip, KavelinShellButton::Kind::icon, KavelinShellIcon::copy);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(24, 24);
    return button;
}

// With an owner the layout installs itself on that widget. Without one the caller must add it to
// another layout, which then takes ownership.
QHBoxLayout *row(QWidget *owner = nullptr) {
    auto *layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    return layout;
}

} // namespace card_parts

// States are matched as strings, and one that matches none of the cases gets the last, neutral
// sentence instead of an empty line.
QString brisselStateMessage(const QvtrReconciliationIssue &issue) {
    const QString &state = issue.state;
    if (state == QLatin1String(kPhoneMismatch))
        return QStringLiteral("Les numéros WhatsApp sont différents. Corrigez le numéro WhatsApp de la facture avec celui de "
                              "cette conversation. Ne modifiez pas le numéro d’appel : gardez-y le préfixe 01, 05 ou 07.");
    if (state == QLatin1String(kInvoicePhoneMissing))
        return QStringLiteral("Le numéro WhatsApp de la facture est vide ou invalide. Renseignez-le avec celui de cette "
                              "conversation. Ne modifiez pas le numéro d’appel : gardez-y le préfixe 01, 05 ou 07.");
    if (state == QLatin1String(kInvoiceMissing))
        return QStringLiteral("Le PDF a été envoyé, mais cette facture est absente de la base. Enregistrez-la puis vérifiez à nouveau.");
    if (state == QLatin1String(kContactUnregistered))
        return QStringLiteral("Le numéro WhatsApp correspond à la facture, mais le contact reste non enregistré. Vérifiez son enregistrement.");
    if (state == QLatin1String(kInvoiceAmbiguous))
        return QStringLiteral("Plusieurs correspondances existent. Vérifiez la facture avant toute correction.");
    return QStringLiteral("La référence envoyée a été retrouvée. Vérifiez son numéro WhatsApp actuel dans la facture client.");
}

// The result tells whether the text was handed to a clipboard, so that a caller can confirm the
// copy only when it took place.
bool copyReconciliationText(const QString &text) {
    const std::shared_ptr<ClipboardText> clipboard = services::host_plugins::get<ClipboardText>();
    if (!clipboard) return false;
    clipboard->setText(text);
    return true;
}

// The drawn text is the masked number, but the flags come from comparing the unmasked ones.
// Comparing masked text would lose the differences between hidden digits. `restyle` pairs the two
// by position.
QvtrPhoneDifference::QvtrPhoneDifference(QString shown, QString compare, bool masked, QWidget *parent)
    : QWidget(parent), _shown(card_parts::masked(shown, masked)), _flags(differingPhoneDigits(shown, compare)) {
    setObjectName(QStringLiteral("qvtr-phone-difference"));
    auto *layout = card_parts::row(this);
    _label = new QLabel;
    _label->setTextFormat(Qt::RichText);
    _label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The label's own text is markup, so the plain, possibly masked number is set as the
    // accessible name. `shownText` reads it back from there.
    setAccessibleName(_shown);
    _label->setAccessibleName(_shown);
    layout->addWidget(_label);
    layout->addStretch();
    restyle();
}

void QvtrPhoneDifference::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The theme is looked up from the widget's place in the tree, so a new parent can change the
    // colours just as a new palette can.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) restyle();
}

void QvtrPhoneDifference::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The constructor runs before the row is put into the card, so the look found there may not be
    // the final one. It is taken again when the number is shown.
    restyle();
}

// The highlight follows the look the number is drawn in: the error container and its text.
void QvtrPhoneDifference::restyle() {
    const KavelinTheme theme = kavelinThemeOf(this);
    _label->setFont(theme.font(KavelinTextRole::bodyMedium, QFont::DemiBold));
    QColor background = theme.scheme.error;
    // The background is a translucent error colour, stronger on a dark theme. The ink moves the
    // other way from the background: brightened by half on dark, its brightness divided by 1.7 on
    // light.
    background.setAlphaF(theme.isDark() ? 0.35 : 0.18);
    const QColor ink = theme.isDark() ? theme.scheme.error.lighter(150) : theme.scheme.error.darker(170);
    // The ARGB form is needed to keep the transparency: an alpha of 0.18 becomes the leading byte
    // 2e. The plain `name()` used for the ink has no alpha part.
    const QString highlight = QStringLiteral("background-color:%1;color:%2;font-weight:800;text-decoration:underline;")
                                  .arg(background.name(QColor::HexArgb), ink.name());
    QString html;
    // With "0712" and flags false, false, true, false, only the 1 is wrapped in the highlight.
    // Characters past the end of the flags are drawn plain.
    for (qsizetype i = 0; i < _shown.size(); ++i) {
        // Escaped one character at a time, because the label reads rich text and a "<" in the
        // value would otherwise start a tag.
        const QString character = QString(_shown[i]).toHtmlEscaped();
        if (i < _flags.size() && _flags[i]) html += QStringLiteral("<span style=\"%1\">%2</span>").arg(highlight, character);
        else html += character;
    }
    // This runs on show, palette and parent changes, so unchanged markup is not set and laid out
    // again.
    if (_label->text() != html) _label->setText(html);
}

QString QvtrPhoneDifference::shownText() const { return _label->accessibleName(); }

// The number appears from two on: a count of 3 gives "Fermer (3 anomalies)" in the monitor form
// and "Plus tard (3 contacts)" in the list form, while 0 and 1 give the bare word.
QString QvtrReconciliationCard::closeLabel(bool monitorForm, int count) {
    if (monitorForm)
        return count >= 2 ? QStringLiteral("Fermer (%1 anomalies)").arg(count) : QStringLiteral("Fermer");
    return count >= 2 ? QStringLiteral("Plus tard (%1 contacts)").arg(count) : QStringLiteral("Plus tard");
}

QvtrReconciliationCard::QvtrReconciliationCard(Inputs inputs, QWidget *parent)
    : ReconciliationSurface(QStringLiteral("qvtr-reconciliation"), parent), _inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("qvtr-reconciliation-card"));
    setAccessibleName(QStringLiteral("Vérification QVTR"));
    // The constructor makes no `rebuild` call of its own: the content comes from this callback.
    // Masking is fixed into the labels when they are built, so a change of mode needs a new tree.
    privacy::PrivacyMaskingBuilder::watch(this, [this](bool masked) {
        _masked = masked;
        rebuild();
    });
}

QvtrReconciliationCard::~QvtrReconciliationCard() = default;

void QvtrReconciliationCard::update(Inputs inputs) {
    // The old panel is remembered before the inputs are overwritten, and is deleted only if the
    // new inputs bring another one. Passing the same panel again keeps it alive.
    QWidget *previousPanel = _inputs.accountabilityPanel;
    _inputs = std::move(inputs);
    // Deleted later rather than now, as the update may come from a signal of that very panel.
    // `_answer` is not reset here, so it survives an update.
    if (previousPanel && previousPanel != _inputs.accountabilityPanel) previousPanel->deleteLater();
    rebuild();
}

void QvtrReconciliationCard::setAnswer(Answer answer) {
    // The same answer again costs no rebuild.
    if (_answer == answer) return;
    _answer = answer;
    rebuild();
}

void QvtrReconciliationCard::rebuild() {
    // The accountability panel lives across rebuilds: it keeps its timer and its reports.
    if (_inputs.accountabilityPanel) _inputs.accountabilityPanel->setParent(this);
    // This reference is good only during the build. The button handlers capture `this` and read
    // `_inputs` at the click instead, so they use the callbacks that are current then.
    const QvtrReconciliationIssue &issue = _inputs.issue;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("qvtr-reconciliation-content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *heading = card_parts::row();
    heading->addWidget(new KavelinIconView(KavelinShellIcon::article, 22, KavelinIconView::Tone::primary));
    auto *title = new KavelinShellLabel(QStringLiteral("Brissel — Corriger la facture"), KavelinTextRole::titleMedium, QFont::Bold);
    heading->addWidget(title, 1);
    auto *close = new KavelinShellButton(_inputs.monitorForm ? QStringLiteral("Fermer · rappeler dans 30 minutes")
                                                             : QStringLiteral("Rappeler dans 30 minutes"),
                                         KavelinShellButton::Kind::icon, KavelinShellIcon::close);
    close->setObjectName(QStringLiteral("qvtr-card-close-icon"));
    connect(close, &QAbstractButton::clicked, this, [this]() {
        // An unset callback makes the button do nothing. The close icon and the text button at the
        // bottom share this one.
        if (_inputs.dismiss) _inputs.dismiss();
    });
    heading->addWidget(close);
    column->addLayout(heading);

    auto *sentence = new KavelinShellLabel(QStringLiteral("Une vérification est nécessaire dans une conversation."),
                                           KavelinTextRole::bodyMedium);
    sentence->setWordWrap(true);
    column->addWidget(sentence);

    // In a mismatch each number is compared with the other, so both rows highlight their own
    // differing digits. In other states both numbers are drawn plain.
    const bool mismatch = issue.isMismatch();
    column->addWidget(valueRow(QStringLiteral("Numéro WhatsApp de la conversation"), issue.conversationPhone,
                               mismatch ? std::optional<QString>(issue.invoicePhone) : std::nullopt, true, nullptr));
    // The reference decides the form of the card: the accountability panel, the invoice number,
    // the call number and the state sentence appear only when there is one.
    if (!issue.billRef.isEmpty()) {
        // The reference is masked here by its own rule, before `valueRow` applies the one for
        // numbers. The copy button beside it takes the full reference from the issue, not this
        // text.
        column->addWidget(valueRow(QStringLiteral("Facture identifiée dans la discussion"),
                                   card_parts::maskedReference(issue.billRef, _masked), std::nullopt, false, invoiceActions()));
        if (_inputs.accountabilityPanel) {
            column->addWidget(_inputs.accountabilityPanel);
            // Giving a widget a new parent hides it in Qt, so a panel carried over must be shown
            // again explicitly.
            _inputs.accountabilityPanel->show();
        }
        column->addWidget(valueRow(QStringLiteral("Numéro WhatsApp actuel de la facture"), issue.invoicePhone,
                                   mismatch ? std::optional<QString>(issue.conversationPhone) : std::nullopt, false, nullptr));
        // The guidance is null when there is nothing to say about a call number, and the row is
        // then left out.
        if (QWidget *guidance = callGuidance()) column->addWidget(guidance);
        auto *message = new KavelinShellLabel(brisselStateMessage(issue), KavelinTextRole::bodyMedium);
        message->setObjectName(QStringLiteral("qvtr-state-message"));
        message->setWordWrap(true);
        column->addWidget(message);
        auto *small = new KavelinShellLabel(
            QStringLiteral("Seul le WhatsApp est comparé ; écarts surlignés. Le PDF envoyé peut garder un ancien numéro."),
            KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
        small->setWordWrap(true);
        column->addWidget(small);
    } else {
        // Without an invoice the panel is in no layout but stays a child of the card, hidden, so
        // it is still there when a reference arrives.
        if (_inputs.accountabilityPanel) _inputs.accountabilityPanel->hide();
        column->addWidget(questionBlock());
    }

    auto *actions = card_parts::row();
    actions->setSpacing(8);
    auto *open = new KavelinShellButton(QStringLiteral("Ouvrir la conversation"), KavelinShellButton::Kind::filled,
                                        KavelinShellIcon::openInNew);
    open->setObjectName(QStringLiteral("qvtr-card-open"));
    connect(open, &QAbstractButton::clicked, this, [this]() {
        if (_inputs.open) _inputs.open();
    });
    auto *refresh = new KavelinShellButton(QStringLiteral("Vérifier à nouveau"), KavelinShellButton::Kind::outlined);
    refresh->setObjectName(QStringLiteral("qvtr-card-refresh"));
    connect(refresh, &QAbstractButton::clicked, this, [this]() {
        if (_inputs.refresh) _inputs.refresh();
    });
    auto *later = new KavelinShellButton(closeLabel(_inputs.monitorForm, _inputs.count), KavelinShellButton::Kind::text);
    later->setObjectName(QStringLiteral("qvtr-card-dismiss"));
    connect(later, &QAbstractButton::clicked, this, [this]() {
        if (_inputs.dismiss) _inputs.dismiss();
    });
    // The two other buttons made above go into the row below, not this one.
    actions->addWidget(open);
    actions->addStretch();
    column->addLayout(actions);
    // The re-check beside the close control, under the main action: the three on one line are
    // wider than the card, and the main action's label was cut.
    auto *closing = card_parts::row();
    closing->setSpacing(8);
    closing->addWidget(refresh);
    closing->addStretch();
    closing->addWidget(later);
    column->addLayout(closing);

    // The tree is handed over once complete, so the surface never holds a half-built one.
    setContent(content);
}

// A label above one line with the value and its buttons. `compare` asks for digit highlighting,
// `copy` for the conversation copy button, and `trailing` is an extra widget that ends up at the
// end of the line.
QWidget *QvtrReconciliationCard::valueRow(const QString &label, const QString &value, const std::optional<QString> &compare,
                                          bool copy, QWidget *trailing) {
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(new KavelinShellLabel(label, KavelinTextRole::labelSmall, -1, KavelinShellLabel::Tone::muted));
    auto *line = card_parts::row();
    // An empty value has no digits to compare, so even in a mismatch it takes the other branch and
    // reads "Non disponible".
    if (compare && !value.isEmpty()) {
        line->addWidget(new QvtrPhoneDifference(value, *compare, _masked, box), 1);
    } else {
        auto *text = new KavelinShellLabel(value.isEmpty() ? QStringLiteral("Non disponible") : card_parts::masked(value, _masked),
                                           KavelinTextRole::bodyMedium, QFont::DemiBold);
        text->setObjectName(QStringLiteral("qvtr-value"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(text, 1);
    }
    // There is no button when there is nothing to copy, whatever the caller asked for.
    if (copy && !value.isEmpty()) {
        auto *button = card_parts::compactCopy(QStringLiteral("Copier le numéro de la conversation"), "qvtr-copy-conversation");
        // The handler keeps the full value, since the label may show a masked one. The mode is
        // tested at the click, so nothing is copied while numbers are hidden.
        connect(button, &QAbstractButton::clicked, this, [this, value]() {
            if (!_masked) copyReconciliationText(value);
        });
        line->addWidget(button);
    }
    if (trailing) line->addWidget(trailing);
    column->addLayout(line);
    return box;
}

// Reminds the user that the call number is separate from the WhatsApp one. With a call number it
// shows it with a copy button. With none it shows "Non renseigné" and a hint in a mismatch, and
// returns null in other states.
QWidget *QvtrReconciliationCard::callGuidance() {
    const QvtrReconciliationIssue &issue = _inputs.issue;
    // A number made of spaces counts as missing, and the trimmed text is also what gets copied.
    const QString call = issue.invoiceCall.trimmed();
    if (call.isEmpty() && !issue.isMismatch()) return nullptr;
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("brissel-call-guidance"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *line = card_parts::row();
    line->addWidget(new KavelinShellLabel(QStringLiteral("Numéro d’appel (non comparé) : "), KavelinTextRole::bodySmall, -1,
                                          KavelinShellLabel::Tone::muted));
    auto *number = new KavelinShellLabel(call.isEmpty() ? QStringLiteral("Non renseigné") : card_parts::masked(call, _masked),
                                         KavelinTextRole::bodySmall, QFont::DemiBold);
    number->setObjectName(QStringLiteral("brissel-call-number"));
    number->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(number);
    if (!call.isEmpty()) {
        auto *button = card_parts::compactCopy(QStringLiteral("Copier le numéro d’appel"), "brissel-copy-call");
        // The number is captured by value, so the button copies the one it was built beside.
        connect(button, &QAbstractButton::clicked, this, [this, call]() {
            if (!_masked) copyReconciliationText(call);
        });
        line->addWidget(button);
    }
    line->addStretch();
    column->addLayout(line);
    // The hint is tied to a mismatch without a call number: the number entered as WhatsApp may be
    // one that belongs in the other field.
    if (issue.isMismatch() && call.isEmpty()) {
        auto *hint = new KavelinShellLabel(QStringLiteral("Un numéro avec 01, 05 ou 07 va dans « Numéro d’appel »."),
                                           KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
        hint->setObjectName(QStringLiteral("brissel-call-hint"));
        column->addWidget(hint);
    }
    return box;
}

QWidget *QvtrReconciliationCard::invoiceActions() {
    auto *button = card_parts::compactCopy(QStringLiteral("Copier le numéro de facture"), "brissel-copy-invoice");
    // Both are copied out of the inputs, so the click concerns the invoice this button was built
    // for even if `_inputs` has changed since.
    const QString reference = _inputs.issue.billRef;
    const QString conversation = _inputs.issue.conversationId;
    // The notice is anchored to the button, which a rebuild may replace, so the button is held by
    // a guarded pointer.
    QPointer<QWidget> guard = button;
    connect(button, &QAbstractButton::clicked, this, [this, guard, reference, conversation]() {
        // The order matters: masked mode copies nothing, a failed copy gives no notice, and a
        // button that has gone leaves the copy done but unannounced.
        if (_masked || !copyReconciliationText(reference) || !guard) return;
        message::ConversationFeedback::instance().showNotice(guard, QStringLiteral("Numéro de facture copié."), conversation);
    });
    return button;
}

// Shown when no invoice reference is known. The answer stays in the card: it fills the chosen
// button and selects the advice, and nothing is sent.
QWidget *QvtrReconciliationCard::questionBlock() {
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("qvtr-invoice-question"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *question = new KavelinShellLabel(QStringLiteral("Une facture a-t-elle déjà été établie pour ce numéro ?"),
                                           KavelinTextRole::bodyMedium, QFont::DemiBold);
    question->setWordWrap(true);
    column->addWidget(question);
    auto *buttons = card_parts::row();
    // The filled kind marks the current answer. Before the first click `_answer` is none and both
    // buttons are outlined.
    auto *no = new KavelinShellButton(QStringLiteral("Non"), _answer == Answer::no ? KavelinShellButton::Kind::filled
                                                                                    : KavelinShellButton::Kind::outlined);
    no->setObjectName(QStringLiteral("qvtr-answer-no"));
    auto *yes = new KavelinShellButton(QStringLiteral("Oui"), _answer == Answer::yes ? KavelinShellButton::Kind::filled
                                                                                      : KavelinShellButton::Kind::outlined);
    yes->setObjectName(QStringLiteral("qvtr-answer-yes"));
    // The answer is applied once the press is over: the buttons are rebuilt.
    connect(no, &QAbstractButton::clicked, this, [this]() { QMetaObject::invokeMethod(this, [this]() { setAnswer(Answer::no); }, Qt::QueuedConnection); });
    connect(yes, &QAbstractButton::clicked, this, [this]() { QMetaObject::invokeMethod(this, [this]() { setAnswer(Answer::yes); }, Qt::QueuedConnection); });
    buttons->addWidget(no);
    buttons->addWidget(yes);
    buttons->addStretch();
    column->addLayout(buttons);
    // Advice appears once an answer is given: yes leads to checking the existing invoice, no to
    // creating one with the number shown above.
    if (_answer != Answer::none) {
        auto *advice = new KavelinShellLabel(
            _answer == Answer::yes
                ? QStringLiteral("Vérifiez la référence de facture envoyée dans cette conversation et son numéro dans la facture client.")
                : QStringLiteral("Établissez la facture avec le numéro WhatsApp indiqué ci-dessus et renseignez à part le numéro d’appel "
                                 "complet (préfixe 01, 05 ou 07 conservé)."),
            KavelinTextRole::bodySmall);
        advice->setObjectName(QStringLiteral("qvtr-answer-advice"));
        advice->setWordWrap(true);
        column->addWidget(advice);
    }
    return box;
}

} // namespace kavelin::reconciliation
