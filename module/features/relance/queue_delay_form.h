#pragma once

#ifndef Q_MOC_RUN
#include "features/relance/relances_repository.h"
#endif
#include "features/relance/relance_records.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class Clock;

namespace kavelin::widgets {
class QzGlassButton;
}

namespace kavelin::relance {

// The Queue Delay form of one conversation (or, without a conversation, of a prospect whose name
// and number the agent types): who it is about, the customer's latest texts (a
// click takes one as the note), an optional product, when to follow up and the agent's note.
// "Enregistrer" saves through the repository; a refusal keeps everything typed and says why in
// French. `saved` carries the entry the backend confirmed.
class QueueDelayForm final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString conversationId;
        QueueDelayConversationSeed seed;
        QString source;
        std::shared_ptr<RelancesRepository> repository;
        Clock *clock = nullptr; // none: the shared clock
        bool offerFollowUp = true; // the "open the follow-up product" choice
    };
    static inline const QString kSaveFailed = QStringLiteral("Enregistrement impossible. Réessayez.");
    static inline const QString kSaveUnconfirmed =
        QStringLiteral("Le serveur n’a pas confirmé l’entrée Queue Delay. Rien n’a changé : réessayez.");
    static inline const QString kTimedOut = QStringLiteral("Le serveur ne répond pas. Réessayez dans un instant.");
    static inline const QString kPhoneNeeded = QStringLiteral("Indiquez le numéro du client (au moins 8 chiffres).");
    // The follow-up delays offered, in days.
    static inline const QList<int> kDelays{1, 3, 7, 14};

    explicit QueueDelayForm(Inputs inputs, QWidget *parent = nullptr);
    ~QueueDelayForm() override;

    // The loads started when shown (recent texts, products); done when both answered.
    bool isLoaded() const { return _textsLoaded && _productsLoaded; }
    QStringList recentTexts() const;
    QStringList productNames() const; // without the "no product" entry
    void takeRecentText(int index);
    void chooseProduct(int index); // -1: none
    void chooseDelay(int index);
    void setNote(const QString &note);
    bool isManual() const { return _inputs.conversationId.trimmed().isEmpty(); }
    void setProspect(const QString &name, const QString &phone); // a prospect's entry only
    QString note() const;
    void setOpenFollowUp(bool open);
    bool isSaving() const { return _saving; }
    QString errorText() const;
    // Saves; ignored while a save runs.
    void submit();
    void cancel();
    // The popup frame sizes its content by this.
    QSize sizeHint() const override;

signals:
    void saved(const kavelin::relance::QueueDelayEntry &entry, bool openFollowUp);
    void cancelled();
    void loadedChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    Task<void> load();
    Task<void> save();
    void showError(const QString &text);

    Inputs _inputs;
    QLabel *_identity = nullptr;
    QLineEdit *_name = nullptr, *_phone = nullptr;
    QListWidget *_texts = nullptr;
    QLabel *_textsEmpty = nullptr;
    QComboBox *_products = nullptr;
    QComboBox *_delay = nullptr;
    QPlainTextEdit *_note = nullptr;
    QCheckBox *_followUp = nullptr;
    QLabel *_error = nullptr;
    widgets::QzGlassButton *_saveButton = nullptr;
    QList<QueueDelayProductOption> _options;
    bool _loadStarted = false, _textsLoaded = false, _productsLoaded = false, _saving = false;
    // One per form: a retried prospect save is the same request to the backend.
    QString _requestId;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Opens the form over `context` in the window's overlay. `onSaved` runs with each saved entry;
// the answer is none when the form was closed without saving.
Task<std::optional<QueueDelayFormResult>> launchQueueDelayDialog(QWidget *context, QString conversationId,
                                                                 QueueDelayConversationSeed seed, QString source,
                                                                 std::shared_ptr<RelancesRepository> repository,
                                                                 std::function<void(const QueueDelayEntry &)> onSaved,
                                                                 Clock *clock = nullptr);

} // namespace kavelin::relance
