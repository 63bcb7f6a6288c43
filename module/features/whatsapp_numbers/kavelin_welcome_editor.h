#pragma once

#include "whatsapp_numbers/kavelin_welcome_config.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QStackedLayout;

namespace kavelin::shell {
class KavelinShellButton;
class KavelinShellLabel;
} // namespace kavelin::shell

namespace kavelin::whatsapp_numbers {

// "Accueil WhatsApp API": the welcome message of one number, for owners and administrators.
// It loads when first shown, saves with the revision it last loaded or saved, and gives way to
// a notice as soon as `isCurrent` answers false (another workspace, the right lost).
class KavelinWelcomeEditor final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString workspaceId;
        QString connectionId;
        QString workspaceName;
        QString connectionLabel;
        std::function<bool()> isCurrent;
    };

    static constexpr const char *kTalverineDraft =
        "Salut 👋🏽 Voici nos nouveaux modèles — comme promis ! 👇🏽 ✨ Acier inoxydable plaqué or, résistant à l’eau et "
        "à la sueur 🎁 Coffret cadeau + livraison offerts, à partir de 12 000 F";

    explicit KavelinWelcomeEditor(Inputs inputs, std::optional<KavelinWelcomeRepository> repository = std::nullopt,
                                  QWidget *parent = nullptr);

    bool isBusy() const { return _busy; }
    const std::optional<QString> &error() const { return _error; }
    const std::optional<KavelinWelcomeConfig> &config() const { return _config; }
    bool enabledChoice() const { return _enabled; }
    QString triggerKind() const { return _triggerKind; }
    QString message() const;
    void setMessage(const QString &text);
    // Whether the notice of a changed workspace stands in the editor's place.
    bool showsStaleNotice() const;
    // Asks `isCurrent` again (the page that opened the editor calls it when its scope changes).
    void recheckCurrent();
    // The control of a key ("welcome-enabled", "welcome-trigger", "welcome-message", "welcome-save",
    // "welcome-talverine-draft", "welcome-reload").
    QWidget *control(const QString &key) const;
    void save();
    void reload();
    // Whether the form holds edits that the last load or save does not.
    bool hasUnsavedChanges() const;
    // "Retour": leaves at once, or first asks whether the unsaved edits may go.
    void leave();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool current() const;
    void startLoad();
    void sync();
    static Task<void> runLoad(QPointer<KavelinWelcomeEditor> self, KavelinWelcomeRepository repository,
                              QString workspaceId, QString connectionId);
    static Task<void> askThenLeave(QPointer<KavelinWelcomeEditor> self);
    static Task<void> runSave(QPointer<KavelinWelcomeEditor> self, KavelinWelcomeRepository repository,
                              KavelinWelcomeConfig config, bool enabled, QString message, QString triggerKind);

    Inputs _inputs;
    KavelinWelcomeRepository _repository;
    std::optional<KavelinWelcomeConfig> _config;
    QString _triggerKind = QStringLiteral("not_configured");
    bool _enabled = false;
    bool _busy = true;
    std::optional<QString> _error;
    bool _syncing = false;
    bool _askingToLeave = false;

    QStackedLayout *_stack = nullptr;
    QWidget *_notice = nullptr;
    QWidget *_main = nullptr;
    QProgressBar *_progress = nullptr;
    shell::KavelinShellLabel *_errorLine = nullptr;
    shell::KavelinShellButton *_reload = nullptr;
    QWidget *_form = nullptr;
    QCheckBox *_switch = nullptr;
    shell::KavelinShellLabel *_switchSubtitle = nullptr;
    QComboBox *_trigger = nullptr;
    QPlainTextEdit *_message = nullptr;
    shell::KavelinShellLabel *_counter = nullptr;
    shell::KavelinShellButton *_talverine = nullptr;
    shell::KavelinShellLabel *_preview = nullptr;
    shell::KavelinShellButton *_save = nullptr;
};

} // namespace kavelin::whatsapp_numbers
