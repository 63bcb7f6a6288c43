#pragma once

#include "partner_loader/partner_data.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::services {
class PresenceService;
class PresenceWatcher;
} // namespace kavelin::services

namespace kavelin::message {

class PartnerResolver;

// Shows the partner of one conversation: at once the best partner the screen already has, then
// the resolved one (kept, so a failed or late resolution never blanks it), with the partner's
// presence added once the presence service knows it. The view is made by the builder on every
// change; a resolution that ends after the loader moved to another conversation is dropped.
class PartnerLoader final : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget *(const PartnerData &partner)>;
    struct Dependencies {
        supabase::SupabaseClient *client = nullptr;       // nullptr: the application's client
        services::PresenceService *presence = nullptr;    // nullptr: the process-wide service
        std::function<QDate()> today;                     // the screen's date in the workspace's zone
    };

    PartnerLoader(QString conversationId, PartnerData initial, Builder builder, Dependencies dependencies,
                  QWidget *parent = nullptr);
    ~PartnerLoader() override;

    // New inputs: the same conversation keeps its kept partner (the initial one is taken only
    // while nothing was kept); another conversation drops the old presence link and resolves anew.
    void setInputs(QString conversationId, PartnerData initial);

    const QString &conversationId() const { return _conversationId; }
    // Builds the view again for the partner on screen (the host's own inputs changed).
    void refresh();
    // The partner on screen (presence included).
    const PartnerData &shown() const { return _shown; }
    bool resolved() const { return _resolved; }
    QWidget *view() const { return _view; }

signals:
    void partnerShown(const kavelin::message::PartnerData &partner);

private:
    void resolve();
    void present(const PartnerData &partner);
    void rebuild(const PartnerData &partner);

    QString _conversationId;
    PartnerData _initial;
    std::optional<PartnerData> _kept;
    PartnerData _shown;
    bool _resolved = false;
    Builder _builder;
    Dependencies _deps;
    std::shared_ptr<PartnerResolver> _resolver;
    int _generation = 0;
    QString _presenceMember;
    QPointer<services::PresenceWatcher> _watcher;
    QPointer<QWidget> _view;
};

} // namespace kavelin::message
