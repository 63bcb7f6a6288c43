/*
 * Shows the owner's WhatsApp profiles and rules as two lists of cards over an AiTrayOwnerState,
 * with cards matched to drafts by position. A change in a field makes an altered copy of the
 * card's record and passes it to the editor, which stores it in the state, hands it back through
 * setRecord, refreshes the other cards that depend on it and then calls the edited callback.
 * Adding or removing a draft goes through refresh instead, which brings the header and the cards
 * in line with the state. The editor does not watch the state, so code that changes it elsewhere
 * must call refresh. Saving and reloading are left to callbacks.
 */
#include "ui/wrap_layout.h"
#include "ai_tray/ai_tray_whatsapp_editor.h"

#include "bubbles/bubble_spinner.h"
#include "chat_header/kavelin_header_primitives.h"
#include "ai_tray/ai_tray_card_head.h"
#include "ai_tray/ai_tray_field_decoration.h"
#include "ai_tray/ai_tray_presentation.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kavelin::message {

namespace ai_tray_whatsapp {

// Codes are compared exactly, so renaming a profile from "a" to "ab" leaves out the rules that
// still say "a".
int profileUsageCount(const OwnerInboundRules &rules, const QString &code) {
    int count = 0;
    for (const OwnerWhatsAppInboundRule &rule : rules)
        if (rule.responseProfileCode == code) ++count;
    return count;
}

// Both the code and the trigger must match, ignoring case and outer spaces: "YES_DEFAULT" with "
// oui " qualifies, "yes_default" with "NON" does not. The rule card takes its title, icon, extra
// chip and tint from this.
bool isOuiDefaultRule(const OwnerWhatsAppInboundRule &rule) {
    return rule.code.trimmed().toLower() == QLatin1String("yes_default") && rule.triggerValue.trimmed().toUpper() == QLatin1String("OUI");
}

QString ruleTitle(const OwnerWhatsAppInboundRule &rule) {
    if (isOuiDefaultRule(rule)) return QStringLiteral("Valeur par defaut OUI");
    return rule.label.isEmpty() ? rule.code : rule.label;
}

// The result points into the list passed in, so it must not be kept across a change of that list.
// With duplicate codes the first profile wins.
const OwnerWhatsAppInboundResponseProfile *profileByCode(const OwnerInboundProfiles &profiles, const QString &code) {
    for (const OwnerWhatsAppInboundResponseProfile &profile : profiles)
        if (profile.code == code) return &profile;
    return nullptr;
}

QString resolvedProfileCodeFor(const AiTrayOwnerState &state, const OwnerWhatsAppInboundRule &rule) {
    // Inactive drafts count as found here, so a rule keeps its own profile's code after that
    // profile is switched off. The default is used just for a code that no draft carries.
    if (const auto *profile = profileByCode(state.whatsappInboundProfileDrafts, rule.responseProfileCode)) return profile->code;
    return state.defaultWhatsAppInboundResponseProfileCode();
}

// Gives the value to select in a rule's profile box, or nothing when that code is not on offer. If
// the rule names the inactive "p1" while "p2" is active, the code stays "p1", the options hold
// "p2" alone, and the box is left blank instead of pointing at another profile. This picks what is
// shown; the rule itself is not changed.
std::optional<QString> dropdownProfileValueFor(const AiTrayOwnerState &state, const OwnerWhatsAppInboundRule &rule) {
    const QString code = resolvedProfileCodeFor(state, rule);
    for (const OwnerWhatsAppInboundResponseProfile &option : state.activeWhatsAppInboundResponseProfiles())
        if (option.code == code) return code;
    return std::nullopt;
}

QStringList quickReplyShortcutOptions(const OwnerQuickReplyCatalog &catalog) {
    QStringList options;
    for (const OwnerWhatsAppQuickReplyCatalogItem &item : catalog) {
        const QString shortcut = item.shortcut.trimmed();
        // The first spelling is kept: "Stop" followed by "stop " gives the single option "Stop".
        // Blank shortcuts are left out.
        if (shortcut.isEmpty() || options.contains(shortcut, Qt::CaseInsensitive)) continue;
        options.append(shortcut);
    }
    return options;
}

// Looks for the reply that fits the audience best: the same channel first, then "all", then
// whichever entry has the shortcut. With entries for "all" and "members", the channel "members"
// gets its own text and "visitors" gets the one for "all".
std::optional<QString> quickReplyPreview(const OwnerQuickReplyCatalog &catalog, const QString &channel, const QString &shortcut) {
    const QString wanted = shortcut.trimmed().toLower();
    if (wanted.isEmpty()) return std::nullopt;
    const QString audience = channel.trimmed().toLower();
    const OwnerWhatsAppQuickReplyCatalogItem *sameChannel = nullptr, *forAll = nullptr, *any = nullptr;
    for (const OwnerWhatsAppQuickReplyCatalogItem &item : catalog) {
        if (item.shortcut.trimmed().toLower() != wanted) continue;
        // The null checks keep the first entry of each kind when the catalogue repeats a shortcut.
        if (!sameChannel && item.channel.trimmed().toLower() == audience) sameChannel = &item;
        if (!forAll && item.channel.trimmed().toLower() == QLatin1String("all")) forAll = &item;
        if (!any) any = &item;
    }
    const OwnerWhatsAppQuickReplyCatalogItem *found = sameChannel ? sameChannel : forAll ? forAll : any;
    return found ? std::optional<QString>(found->contentPreview) : std::nullopt;
}

QStringList errorMessages(const AiTrayOwnerState &state) {
    QStringList messages;
    const QString profile = state.whatsappInboundProfileError.value_or(QString()).trimmed();
    const QString rule = state.whatsappInboundRuleError.value_or(QString()).trimmed();
    if (!profile.isEmpty()) messages.append(profile);
    // The same failure may be reported for both lists; it is then shown once.
    if (!rule.isEmpty() && rule != profile) messages.append(rule);
    return messages;
}

QStringList infoMessages(const AiTrayOwnerState &state) {
    QStringList messages;
    if (!state.whatsappInboundSourceLoaded)
        messages.append(QStringLiteral("Les clés whatsapp_inbound_* ne sont pas revenues depuis owner_global_controls_v1. Vérifiez la "
                                       "source si les règles attendues ne s’affichent pas."));
    // Shown when rules can be saved but profiles cannot. When neither is available this message
    // stays out, and the header's "Enregistrement" chip says "indisponible".
    if (!state.whatsappInboundRouterAvailable && state.whatsappInboundLegacyRulesAvailable)
        messages.append(QStringLiteral("Ce backend reste en mode compatibilité : les règles peuvent encore être sauvegardées, mais pas "
                                       "les profils de réponse."));
    if (state.whatsappInboundQuickReplyCatalog.isEmpty())
        messages.append(QStringLiteral("Le catalogue des réponses rapides est vide ou indisponible. Les profils de type réponse rapide "
                                       "seront limités."));
    return messages;
}

// French keeps the singular for zero: "0 règle", "1 règle", "2 règles".
QString usageText(int count) { return QString::number(count) + QStringLiteral(" règle") + (count >= 2 ? QStringLiteral("s") : QString()); }

} // namespace ai_tray_whatsapp

namespace ai_tray_editor_detail {

namespace aw = ai_tray_whatsapp;

// A field in the tray's decoration: the caption above it, its icon, an optional help under it.
QWidget *captioned(const QString &caption, AiTrayIcon icon, QWidget *field, QWidget *parent, QLabel **help = nullptr) {
    // When asked for, the decoration's help label is handed back so that the card can fill and
    // hide it itself.
    auto *decoration = buildAiTrayFieldDecoration(field, std::nullopt, icon, caption, {}, parent);
    if (help) *help = decoration->helpLabel();
    return decoration;
}

QLineEdit *lineEdit(const QString &name) {
    auto *edit = new QLineEdit;
    edit->setObjectName(name);
    return edit;
}

// The record's value, unless the owner is typing in the field and the record merely follows.
void syncText(QLineEdit *field, const QString &value, bool replaced) {
    // setText moves the cursor to the end and clears the undo history, so a field that already
    // shows the value is left alone. This is the usual path while typing, when the edited record
    // comes straight back with the same text.
    if (field->text() == value) return;
    if (!replaced && field->hasFocus()) return;
    const QSignalBlocker blocker(field);
    field->setText(value);
}

void selectData(QComboBox *box, const std::optional<QString> &value) {
    const QSignalBlocker blocker(box);
    // findData gives -1 for a value the box does not list, which leaves the box blank rather than
    // showing a wrong choice.
    box->setCurrentIndex(value ? box->findData(*value) : -1);
}

// A record without an id is known by its position, such as "#2". setRecord compares these
// identities to tell an edit of the same record from another record arriving in the same card.
QString identityOf(const std::optional<QString> &id, int index) {
    return id && !id->trimmed().isEmpty() ? *id : QStringLiteral("#") + QString::number(index);
}

void paintCard(QWidget *card, const QColor &colour, double tint) {
    QPainter painter(card);
    painter.setRenderHint(QPainter::Antialiasing);
    const theme::KavelinTheme theme = theme::kavelinThemeOf(card);
    painter.setPen(QPen(theme::colors::withOpacity(colour, 0.45), 1));
    // A theme without a valid container colour falls back to the plain surface.
    const QColor base = theme.scheme.surfaceContainerLow.isValid() ? theme.scheme.surfaceContainerLow : theme.scheme.surface;
    painter.setBrush(theme::colors::blend(theme::colors::withOpacity(colour, tint), base));
    painter.drawRoundedRect(QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

QWidget *chipRow(QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *wrap = new ::ui::WrapLayout(row);
    wrap->setContentsMargins(0, 0, 0, 0);
    wrap->setSpacing(6);
    return row;
}

void addChip(QWidget *row, QLabel *chip) {
    // The chip builders create chips without a parent, so ownership passes to the row here.
    chip->setParent(row);
    row->layout()->addWidget(chip);
}

void resetChips(QWidget *row) { clearAiTrayLayout(row->layout()); }

// A profile card and a rule card open alike: the head, then "Actif" and the remove button on one bar.
QVBoxLayout *openCard(QFrame *card, const QString &removeText, AiTrayCardHead *&head, QCheckBox *&active, QPushButton *&remove) {
    // Fills the caller's three pointers and returns the column, to which each card then adds its
    // own fields below the bar. The signals are connected by the card, as the two kinds of record
    // change differently.
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    head = new AiTrayCardHead(card);
    column->addWidget(head);
    auto *bar = new QHBoxLayout;
    active = new QCheckBox(QStringLiteral("Actif"), card);
    remove = new QPushButton(removeText, card);
    remove->setToolTip(removeText);
    remove->setFlat(true);
    bar->addWidget(active);
    bar->addStretch(1);
    bar->addWidget(remove);
    column->addLayout(bar);
    return column;
}

} // namespace ai_tray_editor_detail

namespace aed = ai_tray_editor_detail;
namespace aw = ai_tray_whatsapp;

AiTrayWhatsAppEditor::AiTrayWhatsAppEditor(AiTrayOwnerState &state, AiTrayWhatsAppActions actions, QWidget *parent)
    : QFrame(parent), _state(state), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("ai_tray.whatsapp"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The content sits in an inner widget so that refresh can hide it as a whole while the editor
    // itself stays in its place.
    _body = new QWidget(this);
    outer->addWidget(_body);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    column->addWidget(aiTrayPlainLabel(QStringLiteral("Automatisation WhatsApp entrante"), _body, true, 1.05));
    column->addWidget(aiTrayPlainLabel(QStringLiteral("Configurez les profils de reponse et les regles qui declenchent automatiquement les "
                                                "parcours WhatsApp."),
                                 _body, false, 0.9));
    _chips = aed::chipRow(_body);
    _chips->setObjectName(QStringLiteral("ai_tray.whatsapp.chips"));
    column->addWidget(_chips);
    _messages = new QWidget(_body);
    new QVBoxLayout(_messages);
    _messages->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_messages);

    auto *profilesHead = new QHBoxLayout;
    auto *profilesText = new QVBoxLayout;
    profilesText->addWidget(aiTrayPlainLabel(QStringLiteral("Profils de réponse"), _body, true));
    profilesText->addWidget(aiTrayPlainLabel(QStringLiteral("Créez des profils réutilisables puis rattachez-les aux règles de déclenchement."),
                                       _body, false, 0.9));
    profilesHead->addLayout(profilesText, 1);
    _addProfile = new QPushButton(QStringLiteral("Ajouter un profil"), _body);
    _addProfile->setObjectName(QStringLiteral("ai_tray.whatsapp.add_profile"));
    profilesHead->addWidget(_addProfile, 0, Qt::AlignTop);
    column->addLayout(profilesHead);
    _noProfiles = aiTrayPlainLabel(QStringLiteral("Aucun profil de réponse n’est disponible pour le moment."), _body);
    column->addWidget(_noProfiles);
    // The cards get a layout of their own inside the column, so a profile card added later still
    // lands above the rules section.
    _profiles = new QVBoxLayout;
    _profiles->setSpacing(8);
    column->addLayout(_profiles);

    column->addWidget(aiTrayPlainLabel(QStringLiteral("Regles de declenchement"), _body, true));
    column->addWidget(aiTrayPlainLabel(QStringLiteral("Definissez la valeur, la portee et le profil de reponse pour chaque declencheur."), _body,
                                 false, 0.9));
    _noRules = aiTrayPlainLabel(QStringLiteral("Aucune regle de declenchement nest configuree."), _body);
    column->addWidget(_noRules);
    _rules = new QVBoxLayout;
    _rules->setSpacing(8);
    column->addLayout(_rules);

    auto *actionsRow = new QHBoxLayout;
    _addRule = new QPushButton(QStringLiteral("Ajouter une regle"), _body);
    _addRule->setObjectName(QStringLiteral("ai_tray.whatsapp.add_rule"));
    _save = new QPushButton(QStringLiteral("Enregistrer"), _body);
    _save->setObjectName(QStringLiteral("ai_tray.whatsapp.save"));
    _save->setDefault(true);
    _reload = new QPushButton(QStringLiteral("Recharger"), _body);
    _reload->setObjectName(QStringLiteral("ai_tray.whatsapp.reload"));
    actionsRow->addWidget(_addRule);
    actionsRow->addWidget(_save);
    actionsRow->addWidget(_reload);
    actionsRow->addStretch(1);
    column->addLayout(actionsRow);

    // Without a clock callback the time is 0 and the new draft's code is "profile_0". The state
    // changes first, then refresh builds the card for it.
    connect(_addProfile, &QPushButton::clicked, this, [this]() {
        _state.addWhatsAppInboundResponseProfile(_actions.nowMillis ? _actions.nowMillis() : 0);
        refresh();
    });
    connect(_addRule, &QPushButton::clicked, this, [this]() {
        _state.addWhatsAppInboundRule(_actions.nowMillis ? _actions.nowMillis() : 0);
        refresh();
    });
    connect(_save, &QPushButton::clicked, this, [this]() {
        // The callbacks are optional, so each is tested before it is called.
        if (_actions.saveRules) _actions.saveRules();
    });
    connect(_reload, &QPushButton::clicked, this, [this]() {
        if (_actions.reload) _actions.reload();
    });
    // Comes last because refresh uses the labels, layouts and buttons created above.
    refresh();
}

// Brings the panel in line with the state. It must run after a change made outside the cards, such
// as a finished load, a save that starts or ends, or an added or removed draft.
void AiTrayWhatsAppEditor::refresh() {
    const bool shown = _state.workingControls() != nullptr;
    _body->setVisible(shown);
    // Without controls the cards are left as they are; the next refresh with controls updates them
    // before they matter again.
    if (!shown) return;
    refreshHeader();
    rebuildCards();
    // Covers the editor's own buttons; the cards enable or disable their fields when they receive
    // their record.
    const bool idle = !busy();
    for (QPushButton *button : {_addProfile, _addRule, _save, _reload}) button->setEnabled(idle);
    _save->setText(_state.whatsappInboundSaving ? QStringLiteral("Enregistrement…") : QStringLiteral("Enregistrer"));
}

void AiTrayWhatsAppEditor::refreshHeader() {
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    const QColor warn = theme.scheme.secondary;
    // The chips and messages hold no input, so they are thrown away and built again instead of
    // being updated.
    aed::resetChips(_chips);
    if (busy()) {
        auto *sync = new QWidget(_chips);
        sync->setObjectName(QStringLiteral("ai_tray.whatsapp.sync"));
        auto *row = new QHBoxLayout(sync);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new BubbleSpinner(12, 2, theme.scheme.primary, sync));
        row->addWidget(aiTrayPlainLabel(QStringLiteral("Synchronisation"), sync, true, 0.9));
        // This holds a spinner and a text, not a single label, so it goes into the layout directly
        // instead of through addChip.
        _chips->layout()->addWidget(sync);
    }
    // The two counts come from the state's own counters, not from the length of the draft lists,
    // so a draft just added does not raise them.
    aed::addChip(_chips, buildAiTraySummaryChip(theme.scheme.primary, AiTrayIcon::rule, QStringLiteral("Profils"),
                                                QString::number(_state.whatsappInboundProfileCount)));
    aed::addChip(_chips, buildAiTraySummaryChip(theme.scheme.primary, AiTrayIcon::rule, QStringLiteral("Regles"),
                                                QString::number(_state.whatsappInboundRuleCount)));
    aed::addChip(_chips, buildAiTraySummaryChip(_state.whatsappInboundSourceLoaded ? theme.scheme.primary : warn, AiTrayIcon::info,
                                                QStringLiteral("Source"),
                                                _state.whatsappInboundSourceLoaded ? QStringLiteral("chargee") : QStringLiteral("partielle")));
    // One route is enough: with the router off and the legacy rules on, the chip reads
    // "disponible" while the info panel explains that profiles cannot be saved.
    const bool saving = _state.whatsappInboundRouterAvailable || _state.whatsappInboundLegacyRulesAvailable;
    aed::addChip(_chips, buildAiTraySummaryChip(saving ? aiTraySuccessColor() : warn, AiTrayIcon::check, QStringLiteral("Enregistrement"),
                                                saving ? QStringLiteral("disponible") : QStringLiteral("indisponible")));
    clearAiTrayLayout(_messages->layout());
    const QStringList info = aw::infoMessages(_state);
    if (!info.isEmpty()) {
        auto *panel = new AiTrayMessagePanel(warn, AiTrayIcon::info, info.join(QLatin1Char(' ')), _messages);
        panel->setObjectName(QStringLiteral("ai_tray.whatsapp.info"));
        _messages->layout()->addWidget(panel);
    }
    const QStringList errors = aw::errorMessages(_state);
    if (!errors.isEmpty()) {
        auto *panel = new AiTrayMessagePanel(theme.scheme.error, AiTrayIcon::error, errors.join(QLatin1Char(' ')), _messages);
        panel->setObjectName(QStringLiteral("ai_tray.whatsapp.error"));
        _messages->layout()->addWidget(panel);
    }
    // An empty container is hidden so that the column does not keep spacing for it.
    _messages->setVisible(!info.isEmpty() || !errors.isEmpty());
}

void AiTrayWhatsAppEditor::rebuildCards() {
    // The generation is compared before it is stored. A difference means the drafts came anew from
    // the backend, so fields are overwritten even where the owner is typing.
    const bool replaced = _cardsGeneration != _state.whatsappInboundDraftsGeneration;
    _cardsGeneration = _state.whatsappInboundDraftsGeneration;
    const OwnerInboundProfiles &profiles = _state.whatsappInboundProfileDrafts;
    const OwnerInboundRules &rules = _state.whatsappInboundRuleDrafts;
    // Cards are kept and given their record by position: only the count changes the widgets.
    while (_profileCards.size() > profiles.size()) {
        // Cards are dropped from the end whichever draft was removed. With A, B and C, removing A
        // drops the third card; the first then receives B and the second C, and setRecord sees
        // that their identities changed.
        AiTrayWhatsAppProfileCard *card = _profileCards.takeLast();
        card->hide();
        // A removal starts in the click handler of a card's own button, so the card may still be
        // running code. Deleting it at once would destroy it under that handler.
        card->deleteLater();
    }
    while (_profileCards.size() < profiles.size()) {
        auto *card = new AiTrayWhatsAppProfileCard(*this, _body);
        _profiles->addWidget(card);
        _profileCards.append(card);
    }
    while (_ruleCards.size() > rules.size()) {
        AiTrayWhatsAppRuleCard *card = _ruleCards.takeLast();
        card->hide();
        card->deleteLater();
    }
    while (_ruleCards.size() < rules.size()) {
        auto *card = new AiTrayWhatsAppRuleCard(*this, _body);
        _rules->addWidget(card);
        _ruleCards.append(card);
    }
    // Each card learns its current position here, and later sends its edits and its removal with
    // that index.
    for (int i = 0; i < profiles.size(); ++i) _profileCards[i]->setRecord(i, profiles[i], replaced);
    for (int i = 0; i < rules.size(); ++i) {
        _ruleCards[i]->setRecord(i, rules[i], replaced);
        _ruleCards[i]->refreshProfiles(); // the profiles, or the busy state, may have changed
    }
    _noProfiles->setVisible(profiles.isEmpty());
    _noRules->setVisible(rules.isEmpty());
}

// A usage count depends on the rules, so the heads alone are redrawn and the profile cards' fields
// are not touched.
void AiTrayWhatsAppEditor::refreshUsage() {
    for (AiTrayWhatsAppProfileCard *card : _profileCards) card->refreshHead();
}

// The state is written first, because the cards read it back while they refresh: the usage counts
// and the profile choices come from there.
void AiTrayWhatsAppEditor::editProfile(int index, const OwnerWhatsAppInboundResponseProfile &profile) {
    _state.updateWhatsAppInboundResponseProfileAt(index, profile);
    // Passing false lets a focused field keep the owner's text.
    if (index < _profileCards.size()) _profileCards[index]->setRecord(index, profile, false);
    // A code, label or activity change moves what the rules' choices and chips show.
    for (AiTrayWhatsAppRuleCard *card : _ruleCards) card->refreshProfiles();
    // Called last, once the state and the cards agree.
    if (_actions.edited) _actions.edited();
}

void AiTrayWhatsAppEditor::editRule(int index, const OwnerWhatsAppInboundRule &rule) {
    // Must be read before the update below, which overwrites the old code.
    const bool profileChanged =
        index < _state.whatsappInboundRuleDrafts.size() && _state.whatsappInboundRuleDrafts[index].responseProfileCode != rule.responseProfileCode;
    _state.updateWhatsAppInboundRuleAt(index, rule);
    if (index < _ruleCards.size()) _ruleCards[index]->setRecord(index, rule, false);
    // Typing in a rule's label changes no usage count, so the profile cards are then left alone.
    if (profileChanged) refreshUsage();
    if (_actions.edited) _actions.edited();
}

void AiTrayWhatsAppEditor::removeProfile(int index) {
    // The cards behind the removed one move up by one draft, so a full refresh is needed to give
    // them their new index and record.
    _state.removeWhatsAppInboundResponseProfileAt(index);
    refresh();
}

void AiTrayWhatsAppEditor::removeRule(int index) {
    _state.removeWhatsAppInboundRuleAt(index);
    refresh();
}

AiTrayWhatsAppProfileCard::AiTrayWhatsAppProfileCard(AiTrayWhatsAppEditor &editor, QWidget *parent) : QFrame(parent), _editor(editor) {
    setObjectName(QStringLiteral("ai_tray.whatsapp.profile"));
    auto *column = aed::openCard(this, QStringLiteral("Supprimer le profil"), _head, _active, _remove);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    _code = aed::lineEdit(QStringLiteral("ai_tray.whatsapp.profile.code"));
    _label = aed::lineEdit(QStringLiteral("ai_tray.whatsapp.profile.label"));
    _description = aed::lineEdit(QStringLiteral("ai_tray.whatsapp.profile.description"));
    _order = aed::lineEdit(QStringLiteral("ai_tray.whatsapp.profile.order"));
    // The hint just suggests a keyboard on touch devices; the text is checked in the handler
    // below.
    _order->setInputMethodHints(Qt::ImhDigitsOnly);
    _action = new QComboBox;
    _action->setObjectName(QStringLiteral("ai_tray.whatsapp.profile.action"));
    // The box shows the French label and carries the stored code as its data, which the handlers
    // read and selectData looks up.
    for (const char *kind : {"quick_reply_shortcut", "country_sequence", "noop"})
        _action->addItem(aiTrayActionKindLabel(QString::fromLatin1(kind)), QString::fromLatin1(kind));
    grid->addWidget(aed::captioned(QStringLiteral("Code du profil"), AiTrayIcon::tag, _code, this), 0, 0);
    grid->addWidget(aed::captioned(QStringLiteral("Libellé"), AiTrayIcon::rule, _label, this), 0, 1);
    grid->addWidget(aed::captioned(QStringLiteral("Description"), AiTrayIcon::info, _description, this), 1, 0);
    grid->addWidget(aed::captioned(QStringLiteral("Ordre"), AiTrayIcon::tune, _order, this), 1, 1);
    grid->addWidget(aed::captioned(QStringLiteral("Action"), AiTrayIcon::routeFork, _action, this), 2, 0, 1, 2);
    column->addLayout(grid);
    // Both quick-reply fields share this container, so setRecord can show or hide them in one
    // call.
    _quickReply = new QWidget(this);
    auto *quick = new QHBoxLayout(_quickReply);
    quick->setContentsMargins(0, 0, 0, 0);
    _shortcut = new QComboBox;
    _shortcut->setObjectName(QStringLiteral("ai_tray.whatsapp.profile.shortcut"));
    _channel = new QComboBox;
    _channel->setObjectName(QStringLiteral("ai_tray.whatsapp.profile.channel"));
    _channel->addItem(QStringLiteral("Tous"), QStringLiteral("all"));
    _channel->addItem(QStringLiteral("Membres"), QStringLiteral("members"));
    _channel->addItem(QStringLiteral("Visiteurs"), QStringLiteral("visitors"));
    quick->addWidget(aed::captioned(QStringLiteral("Raccourci de réponse rapide"), AiTrayIcon::flash, _shortcut, _quickReply, &_preview), 1);
    quick->addWidget(aed::captioned(QStringLiteral("Canal de réponse rapide"), AiTrayIcon::routeFork, _channel, _quickReply), 1);
    _preview->setObjectName(QStringLiteral("ai_tray.whatsapp.profile.preview"));
    column->addWidget(_quickReply);

    // toggled also fires when the box is set from code, so setRecord blocks its signals; otherwise
    // each refresh would come back here as an edit.
    connect(_active, &QCheckBox::toggled, this, [this](bool on) {
        OwnerWhatsAppInboundResponseProfile::Changes changes;
        changes.isActive = on;
        edit(_profile.copyWith(changes));
    });
    connect(_remove, &QPushButton::clicked, this, [this]() { _editor.removeProfile(_index); });
    // textEdited fires for the owner's input and not for setText, so filling the field from the
    // record does not count as an edit.
    connect(_code, &QLineEdit::textEdited, this, [this](const QString &text) {
        OwnerWhatsAppInboundResponseProfile::Changes changes;
        changes.code = text;
        edit(_profile.copyWith(changes));
    });
    connect(_label, &QLineEdit::textEdited, this, [this](const QString &text) {
        OwnerWhatsAppInboundResponseProfile::Changes changes;
        changes.label = text;
        edit(_profile.copyWith(changes));
    });
    connect(_description, &QLineEdit::textEdited, this, [this](const QString &text) {
        OwnerWhatsAppInboundResponseProfile::Changes changes;
        changes.description = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        edit(_profile.copyWith(changes));
    });
    connect(_order, &QLineEdit::textEdited, this, [this](const QString &text) {
        bool ok = false;
        // "12" and " 7 " are accepted; an empty field or "1a" fails to parse and leaves the record
        // as it was, while the text stays for the owner to finish.
        const qint64 order = text.trimmed().toLongLong(&ok);
        if (!ok) return; // any other text keeps the previous order
        OwnerWhatsAppInboundResponseProfile::Changes changes;
        changes.sortOrder = order;
        edit(_profile.copyWith(changes));
    });
    connect(_action, &QComboBox::activated, this, [this](int row) {
        const QString kind = _action->itemData(row).toString();
        OwnerWhatsAppInboundResponseProfile::Changes changes;
        changes.actionKind = kind;
        if (kind == QLatin1String("quick_reply_shortcut")) {
            // Starting from the present config keeps its other keys.
            Json config = _profile.config;
            // The profile's own shortcut is kept if it has one, and the catalogue's default fills
            // the gap otherwise.
            config["shortcut"] = _profile.quickReplyShortcut().value_or(_editor.state().defaultWhatsAppQuickReplyShortcut()).toStdString();
            config["channel"] = _profile.quickReplyChannel().toStdString();
            changes.config = config;
        } else {
            // The other kinds get an empty config, so a chosen shortcut and channel are lost on
            // leaving quick replies and must be picked again on return.
            changes.config = Json::object();
        }
        edit(_profile.copyWith(changes));
    });
    // Writes the channel along with the shortcut, so a config changed here holds both keys even if
    // it had neither before.
    connect(_shortcut, &QComboBox::activated, this, [this](int row) {
        Json config = _profile.config;
        config["shortcut"] = _shortcut->itemData(row).toString().toStdString();
        config["channel"] = _profile.quickReplyChannel().toStdString();
        OwnerWhatsAppInboundResponseProfile::Changes changes;
        changes.config = config;
        edit(_profile.copyWith(changes));
    });
    connect(_channel, &QComboBox::activated, this, [this](int row) {
        Json config = _profile.config;
        // The same in reverse: choosing a channel also stores a shortcut, the default one if the
        // profile had none.
        config["shortcut"] = _profile.quickReplyShortcut().value_or(_editor.state().defaultWhatsAppQuickReplyShortcut()).toStdString();
        config["channel"] = _channel->itemData(row).toString().toStdString();
        OwnerWhatsAppInboundResponseProfile::Changes changes;
        changes.config = config;
        edit(_profile.copyWith(changes));
    });
}

// The index is the one given by the last setRecord, so it must match the draft's place in the
// state's list.
void AiTrayWhatsAppProfileCard::edit(const OwnerWhatsAppInboundResponseProfile &profile) { _editor.editProfile(_index, profile); }

// Makes the card show a record, both after each edit and on a full refresh. Text fields respect
// the owner's typing unless the record was replaced; the boxes and the check mark are set each
// time with their signals blocked, so showing a record never counts as editing it.
void AiTrayWhatsAppProfileCard::setRecord(int index, const OwnerWhatsAppInboundResponseProfile &profile, bool replaced) {
    // Worked out before the index and record are overwritten below. Another id, or another
    // position, means the card now stands for a different draft and its old text must go.
    replaced = replaced || aed::identityOf(_profile.id, _index) != aed::identityOf(profile.id, index) || _index != index;
    _index = index;
    _profile = profile;
    aed::syncText(_code, profile.code, replaced);
    aed::syncText(_label, profile.label, replaced);
    aed::syncText(_description, profile.description.value_or(QString()), replaced);
    // The number is compared with the field's focus, not its text: typing "007" stores 7, and
    // rewriting the field to "7" at that moment would disturb the owner. Once the focus is gone,
    // the next call shows the stored number.
    if (replaced || !_order->hasFocus()) aed::syncText(_order, QString::number(profile.sortOrder), true);
    {
        const QSignalBlocker blocker(_active);
        _active->setChecked(profile.isActive);
    }
    aed::selectData(_action, profile.actionKind);
    const bool quick = profile.actionKind == QLatin1String("quick_reply_shortcut");
    _quickReply->setVisible(quick);
    const AiTrayOwnerState &state = _editor.state();
    const bool idle = !_editor.busy();
    if (quick) {
        const QStringList options = aw::quickReplyShortcutOptions(state.whatsappInboundQuickReplyCatalog);
        {
            const QSignalBlocker blocker(_shortcut);
            // Filled again on each call because a reload may have brought another catalogue. The
            // slash is for display; the item's data holds the bare shortcut.
            _shortcut->clear();
            for (const QString &option : options) _shortcut->addItem(QStringLiteral("/") + option, option);
        }
        const std::optional<QString> shortcut = profile.quickReplyShortcut();
        // A shortcut the catalogue does not list selects nothing and gets no preview, so the box
        // does not suggest that another reply was chosen.
        const std::optional<QString> selected = shortcut && options.contains(*shortcut) ? shortcut : std::nullopt;
        aed::selectData(_shortcut, selected);
        aed::selectData(_channel, profile.quickReplyChannel());
        const std::optional<QString> preview =
            selected ? aw::quickReplyPreview(state.whatsappInboundQuickReplyCatalog, profile.quickReplyChannel(), *selected) : std::nullopt;
        _preview->setText(preview.value_or(QString()));
        _preview->setVisible(preview && !preview->isEmpty());
        _shortcut->setEnabled(idle && !options.isEmpty());
        _channel->setEnabled(idle);
    }
    // Fields are locked while the editor is busy. The two quick-reply boxes are handled above, as
    // the shortcut box also needs at least one option.
    for (QWidget *w : std::initializer_list<QWidget *>{_active, _remove, _code, _label, _description, _order, _action}) w->setEnabled(idle);
    refreshHead();
    // The border and tint depend on whether the profile is active, and child widgets changing does
    // not repaint the card itself.
    update();
}

// Rebuilds the title and chips from the card's record, plus the usage count from the state's
// rules. It runs alone, without setRecord, when a rule moves to another profile.
void AiTrayWhatsAppProfileCard::refreshHead() {
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    const QColor colour = _profile.isActive ? theme.scheme.primary : theme.scheme.outline;
    AiTrayCardHead::Content content;
    content.icon = aiTrayActionKindIcon(_profile.actionKind);
    content.iconColour = colour;
    // An empty label falls back to the code, and a known code then replaces either with its fixed
    // French name.
    content.title = localizeAiTrayProfileLabel(_profile.code, _profile.label.isEmpty() ? _profile.code : _profile.label);
    content.chips.append({_profile.isActive ? aiTraySuccessColor() : theme.muted(), std::nullopt,
                          _profile.isActive ? QStringLiteral("Actif") : QStringLiteral("Inactif")});
    content.chips.append({theme.muted(), std::nullopt, aw::usageText(aw::profileUsageCount(_editor.state().whatsappInboundRuleDrafts, _profile.code))});
    content.chips.append({colour, aiTrayActionKindIcon(_profile.actionKind), QStringLiteral("Action : ") + aiTrayActionKindLabel(_profile.actionKind)});
    if (const std::optional<QString> shortcut = _profile.quickReplyShortcut())
        content.chips.append({colour, AiTrayIcon::flash, QStringLiteral("Raccourci : /") + *shortcut});
    _head->setContent(std::move(content));
}

void AiTrayWhatsAppProfileCard::paintEvent(QPaintEvent *) {
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    // Active profiles take the primary colour and inactive ones the outline colour, as in the
    // head.
    aed::paintCard(this, _profile.isActive ? theme.scheme.primary : theme.scheme.outline, 0.05);
}

AiTrayWhatsAppRuleCard::AiTrayWhatsAppRuleCard(AiTrayWhatsAppEditor &editor, QWidget *parent) : QFrame(parent), _editor(editor) {
    setObjectName(QStringLiteral("ai_tray.whatsapp.rule"));
    auto *column = aed::openCard(this, QStringLiteral("Supprimer la regle"), _head, _active, _remove);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    _code = aed::lineEdit(QStringLiteral("ai_tray.whatsapp.rule.code"));
    _label = aed::lineEdit(QStringLiteral("ai_tray.whatsapp.rule.label"));
    _trigger = aed::lineEdit(QStringLiteral("ai_tray.whatsapp.rule.trigger"));
    _scope = new QComboBox;
    _scope->setObjectName(QStringLiteral("ai_tray.whatsapp.rule.scope"));
    _scope->addItem(QStringLiteral("Bouton uniquement"), QStringLiteral("button_only"));
    _scope->addItem(QStringLiteral("Bouton ou texte"), QStringLiteral("button_or_text"));
    _profile = new QComboBox;
    _profile->setObjectName(QStringLiteral("ai_tray.whatsapp.rule.profile"));
    grid->addWidget(aed::captioned(QStringLiteral("Code de la regle"), AiTrayIcon::tag, _code, this), 0, 0);
    grid->addWidget(aed::captioned(QStringLiteral("Libelle"), AiTrayIcon::rule, _label, this), 0, 1);
    grid->addWidget(aed::captioned(QStringLiteral("Valeur declencheur"), AiTrayIcon::flash, _trigger, this), 1, 0);
    grid->addWidget(aed::captioned(QStringLiteral("Portee"), AiTrayIcon::tune, _scope, this), 1, 1);
    // The help label is kept for fillProfiles, which explains there why the box is empty.
    grid->addWidget(aed::captioned(QStringLiteral("Profil de reponse"), AiTrayIcon::routeFork, _profile, this, &_profileHelp), 2, 0, 1, 2);
    column->addLayout(grid);

    connect(_active, &QCheckBox::toggled, this, [this](bool on) {
        OwnerWhatsAppInboundRule::Changes changes;
        changes.isActive = on;
        edit(_rule.copyWith(changes));
    });
    connect(_remove, &QPushButton::clicked, this, [this]() { _editor.removeRule(_index); });
    // Connects a text field to one member of Changes, chosen by pointer to member, so the three
    // fields share one handler. The inner lambda copies that pointer, because this helper and its
    // arguments are gone by the time the owner types.
    const auto text = [this](QLineEdit *field, std::optional<QString> OwnerWhatsAppInboundRule::Changes::*member) {
        connect(field, &QLineEdit::textEdited, this, [this, member](const QString &value) {
            OwnerWhatsAppInboundRule::Changes changes;
            changes.*member = value;
            edit(_rule.copyWith(changes));
        });
    };
    text(_code, &OwnerWhatsAppInboundRule::Changes::code);
    text(_label, &OwnerWhatsAppInboundRule::Changes::label);
    text(_trigger, &OwnerWhatsAppInboundRule::Changes::triggerValue);
    connect(_scope, &QComboBox::activated, this, [this](int row) {
        OwnerWhatsAppInboundRule::Changes changes;
        changes.matchScope = _scope->itemData(row).toString();
        edit(_rule.copyWith(changes));
    });
    connect(_profile, &QComboBox::activated, this, [this](int row) {
        const QString code = _profile->itemData(row).toString();
        OwnerWhatsAppInboundRule::Changes changes;
        changes.responseProfileCode = code;
        const auto *profile = aw::profileByCode(_editor.state().whatsappInboundProfileDrafts, code);
        // The label is stored with the code so that the head can still name the profile after its
        // draft is removed.
        changes.responseProfileLabel = profile ? std::optional<QString>(profile->label) : std::nullopt;
        edit(_rule.copyWith(changes));
    });
}

void AiTrayWhatsAppRuleCard::edit(const OwnerWhatsAppInboundRule &rule) { _editor.editRule(_index, rule); }

// Shows a rule in the card, with the same treatment of typing and replacement as the profile card.
// The profile box is the exception: it is filled again here just when the rule's choice or the
// record itself changed.
void AiTrayWhatsAppRuleCard::setRecord(int index, const OwnerWhatsAppInboundRule &rule, bool replaced) {
    replaced = replaced || aed::identityOf(_rule.id, _index) != aed::identityOf(rule.id, index) || _index != index;
    const bool profileChanged = replaced || _rule.responseProfileCode != rule.responseProfileCode;
    // Kept because the tint check below needs the record as it was before this call.
    const OwnerWhatsAppInboundRule previous = _rule;
    _index = index;
    _rule = rule;
    aed::syncText(_code, rule.code, replaced);
    aed::syncText(_label, rule.label, replaced);
    aed::syncText(_trigger, rule.triggerValue, replaced);
    {
        const QSignalBlocker blocker(_active);
        _active->setChecked(rule.isActive);
    }
    aed::selectData(_scope, rule.matchScope);
    // With code "yes_default", typing the last letter of "OUI" makes the rule the default one, and
    // its tint goes from 0.04 to 0.14.
    if (aw::isOuiDefaultRule(rule) != aw::isOuiDefaultRule(previous)) update(); // its tint
    const bool idle = !_editor.busy();
    // The profile box is missing from this list because fillProfiles sets whether it is enabled.
    for (QWidget *w : std::initializer_list<QWidget *>{_active, _remove, _code, _label, _trigger, _scope}) w->setEnabled(idle);
    refreshHead();
    // A keystroke in a text field leaves the profile choice as it is.
    if (profileChanged) fillProfiles();
}

// For changes outside the rule itself: a profile was edited, added or removed, or the busy state
// moved.
void AiTrayWhatsAppRuleCard::refreshProfiles() {
    refreshHead();
    fillProfiles();
}

void AiTrayWhatsAppRuleCard::fillProfiles() {
    const AiTrayOwnerState &state = _editor.state();
    const OwnerInboundProfiles options = state.activeWhatsAppInboundResponseProfiles();
    {
        // Clearing and refilling the box changes its current index, and the blocker keeps that
        // from being signalled.
        const QSignalBlocker blocker(_profile);
        _profile->clear();
        for (const OwnerWhatsAppInboundResponseProfile &option : options)
            _profile->addItem(localizeAiTrayProfileLabel(option.code, option.label), option.code);
    }
    // Filling the box selects its first item, so the rule's own choice, or none, has to be set
    // afterwards.
    aed::selectData(_profile, aw::dropdownProfileValueFor(state, _rule));
    _profile->setEnabled(!_editor.busy() && !options.isEmpty());
    // The options are empty only when there are no profile drafts, since inactive ones are offered
    // when none is active.
    _profileHelp->setText(options.isEmpty() ? QStringLiteral("Aucun profil actif disponible.") : QString());
    _profileHelp->setVisible(options.isEmpty());
}

void AiTrayWhatsAppRuleCard::refreshHead() {
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    const bool isDefault = aw::isOuiDefaultRule(_rule);
    AiTrayCardHead::Content content;
    content.icon = isDefault ? AiTrayIcon::check : AiTrayIcon::rule;
    content.iconColour = theme.scheme.primary;
    content.title = aw::ruleTitle(_rule);
    if (isDefault) content.chips.append({theme.scheme.primary, std::nullopt, QStringLiteral("Valeur par defaut")});
    content.chips.append({_rule.isActive ? aiTraySuccessColor() : theme.muted(), std::nullopt,
                          _rule.isActive ? QStringLiteral("Actif") : QStringLiteral("Inactif")});
    // An empty trigger reads "vide", so the chip does not end in a bare colon.
    content.chips.append({theme.scheme.primary, AiTrayIcon::flash,
                          QStringLiteral("Declencheur : ") + (_rule.triggerValue.isEmpty() ? QStringLiteral("vide") : _rule.triggerValue), true});
    content.chips.append({theme.muted(), AiTrayIcon::tune, QStringLiteral("Portee : ") + aiTrayScopeLabel(_rule.matchScope)});
    // Searches all the drafts, active or not, so a rule whose profile is switched off still shows
    // that profile's name.
    const auto *profile = aw::profileByCode(_editor.state().whatsappInboundProfileDrafts, _rule.responseProfileCode);
    const QString code = profile ? profile->code : _rule.responseProfileCode;
    // The draft's label comes first, then the label stored in the rule, then the code. If the
    // draft "p9" is gone and the rule kept the label "VIP", the chip reads "Profil : VIP"; without
    // that label it reads "Profil : p9".
    const QString label = profile && !profile->label.isEmpty() ? profile->label : _rule.responseProfileLabel.value_or(_rule.responseProfileCode);
    content.chips.append({theme.scheme.secondary, AiTrayIcon::routeFork, QStringLiteral("Profil : ") + localizeAiTrayProfileLabel(code, label)});
    _head->setContent(std::move(content));
}

void AiTrayWhatsAppRuleCard::paintEvent(QPaintEvent *) {
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    // The default rule gets a clearly stronger tint than the others; setRecord asks for a repaint
    // when a rule gains or loses that standing.
    aed::paintCard(this, theme.scheme.primary, aw::isOuiDefaultRule(_rule) ? 0.14 : 0.04);
}

} // namespace kavelin::message
