#pragma once

#include "ai_tray/ai_tray_owner_state.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kavelin::message {

// What the inbound editor derives from the drafts; each answers from its arguments alone.
namespace ai_tray_whatsapp {
int profileUsageCount(const OwnerInboundRules &rules, const QString &code);
// The workspace's default rule for the answer "OUI".
bool isOuiDefaultRule(const OwnerWhatsAppInboundRule &rule);
QString ruleTitle(const OwnerWhatsAppInboundRule &rule);
const OwnerWhatsAppInboundResponseProfile *profileByCode(const OwnerInboundProfiles &profiles, const QString &code);
QString resolvedProfileCodeFor(const AiTrayOwnerState &state, const OwnerWhatsAppInboundRule &rule);
// The choice shown for a rule: its profile when that is offered, else none.
std::optional<QString> dropdownProfileValueFor(const AiTrayOwnerState &state, const OwnerWhatsAppInboundRule &rule);
// The catalogue's shortcuts, trimmed, in order, without empty ones or repeats ignoring case.
QStringList quickReplyShortcutOptions(const OwnerQuickReplyCatalog &catalog);
// The preview of the named quick reply: the channel's, else the "all" one's, else any.
std::optional<QString> quickReplyPreview(const OwnerQuickReplyCatalog &catalog, const QString &channel, const QString &shortcut);
QStringList errorMessages(const AiTrayOwnerState &state);
QStringList infoMessages(const AiTrayOwnerState &state);
// "1 règle", "0 règle", "3 règles".
QString usageText(int count);
} // namespace ai_tray_whatsapp

// What the editor asks of its owner.
struct AiTrayWhatsAppActions {
    std::function<void()> saveRules;
    std::function<void()> reload;
    std::function<qint64()> nowMillis;
    // A draft changed in place (the section's height may have changed).
    std::function<void()> edited;
};

class AiTrayCardHead;
class AiTrayWhatsAppProfileCard;
class AiTrayWhatsAppRuleCard;

// "Automatisation WhatsApp entrante": the owner's inbound profiles and rules as cards of fields
// that write each keystroke to the drafts at once. The cards are kept across refreshes, so a
// field keeps its focus and caret while the owner types; they show the records' values again when
// the drafts are replaced from the backend or another record takes their place.
class AiTrayWhatsAppEditor final : public QFrame {
    Q_OBJECT
public:
    AiTrayWhatsAppEditor(AiTrayOwnerState &state, AiTrayWhatsAppActions actions, QWidget *parent = nullptr);

    // Redraws from the state: the header, the messages and every card.
    void refresh();
    bool busy() const { return _state.ownerBusy(); }
    AiTrayOwnerState &state() { return _state; }
    const AiTrayWhatsAppActions &actions() const { return _actions; }

    QList<AiTrayWhatsAppProfileCard *> profileCards() const { return _profileCards; }
    QList<AiTrayWhatsAppRuleCard *> ruleCards() const { return _ruleCards; }
    QPushButton *saveButton() const { return _save; }
    QPushButton *addRuleButton() const { return _addRule; }
    QPushButton *addProfileButton() const { return _addProfile; }
    QPushButton *reloadButton() const { return _reload; }

    // A card's edit: written to the drafts and redrawn in place.
    void editProfile(int index, const OwnerWhatsAppInboundResponseProfile &profile);
    void editRule(int index, const OwnerWhatsAppInboundRule &rule);
    void removeProfile(int index);
    void removeRule(int index);

private:
    void rebuildCards();
    void refreshHeader();
    void refreshUsage();

    AiTrayOwnerState &_state;
    AiTrayWhatsAppActions _actions;
    QWidget *_body = nullptr;
    QWidget *_chips = nullptr;
    QWidget *_messages = nullptr;
    QVBoxLayout *_profiles = nullptr;
    QVBoxLayout *_rules = nullptr;
    QLabel *_noProfiles = nullptr;
    QLabel *_noRules = nullptr;
    QPushButton *_addProfile = nullptr;
    QPushButton *_addRule = nullptr;
    QPushButton *_save = nullptr;
    QPushButton *_reload = nullptr;
    QList<AiTrayWhatsAppProfileCard *> _profileCards;
    QList<AiTrayWhatsAppRuleCard *> _ruleCards;
    quint64 _cardsGeneration = ~quint64(0);
};

// One profile draft: its head, its switch and removal, and its fields.
class AiTrayWhatsAppProfileCard final : public QFrame {
    Q_OBJECT
public:
    AiTrayWhatsAppProfileCard(AiTrayWhatsAppEditor &editor, QWidget *parent = nullptr);
    // `replaced`: the drafts came from the backend, every field shows the record again.
    void setRecord(int index, const OwnerWhatsAppInboundResponseProfile &profile, bool replaced);
    void refreshHead();
    QLineEdit *codeField() const { return _code; }
    QLineEdit *labelField() const { return _label; }
    QLineEdit *orderField() const { return _order; }
    QComboBox *actionBox() const { return _action; }
    QComboBox *shortcutBox() const { return _shortcut; }
    QComboBox *channelBox() const { return _channel; }
    QLabel *previewLabel() const { return _preview; }
    AiTrayCardHead *head() const { return _head; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void edit(const OwnerWhatsAppInboundResponseProfile &profile);

    AiTrayWhatsAppEditor &_editor;
    int _index = -1;
    OwnerWhatsAppInboundResponseProfile _profile;
    AiTrayCardHead *_head = nullptr;
    QCheckBox *_active = nullptr;
    QPushButton *_remove = nullptr;
    QLineEdit *_code = nullptr, *_label = nullptr, *_description = nullptr, *_order = nullptr;
    QComboBox *_action = nullptr, *_shortcut = nullptr, *_channel = nullptr;
    QWidget *_quickReply = nullptr;
    QLabel *_preview = nullptr;
};

// One rule draft.
class AiTrayWhatsAppRuleCard final : public QFrame {
    Q_OBJECT
public:
    AiTrayWhatsAppRuleCard(AiTrayWhatsAppEditor &editor, QWidget *parent = nullptr);
    void setRecord(int index, const OwnerWhatsAppInboundRule &rule, bool replaced);
    void refreshHead();
    // The head and the profile choice, after a profile changed.
    void refreshProfiles();
    QLineEdit *codeField() const { return _code; }
    QLineEdit *labelField() const { return _label; }
    QLineEdit *triggerField() const { return _trigger; }
    QComboBox *scopeBox() const { return _scope; }
    QComboBox *profileBox() const { return _profile; }
    QLabel *profileHelp() const { return _profileHelp; }
    AiTrayCardHead *head() const { return _head; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void edit(const OwnerWhatsAppInboundRule &rule);
    void fillProfiles();

    AiTrayWhatsAppEditor &_editor;
    int _index = -1;
    OwnerWhatsAppInboundRule _rule;
    AiTrayCardHead *_head = nullptr;
    QCheckBox *_active = nullptr;
    QPushButton *_remove = nullptr;
    QLineEdit *_code = nullptr, *_label = nullptr, *_trigger = nullptr;
    QComboBox *_scope = nullptr, *_profile = nullptr;
    QLabel *_profileHelp = nullptr;
};

} // namespace kavelin::message
