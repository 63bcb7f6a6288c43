#pragma once

#include "access_records/kavelin_access_context.h"
#include "runtime/async/generation.h"
#include "whatsapp_numbers/kavelin_welcome_config.h"
#include "whatsapp_numbers/kavelin_whatsapp_service.h"

#include <QColor>
#include <QUrl>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace kavelin::whatsapp_numbers {
class KavelinWelcomeEditor;
}

namespace kavelin::shell {

using namespace kavelin::access;
using namespace kavelin::whatsapp_numbers;

// What the WhatsApp page reads through; tests give their own.
struct KavelinWhatsappSettingsDependencies {
    supabase::SupabaseClient *client = nullptr; // none: the process-wide one
    Clock *clock = nullptr;                     // none: the shared one
    // How the sending product's web app is opened; none: the system browser.
    std::function<void(QUrl)> openBrowser;
    // The welcome repository of the editors this page opens; none: the backend's.
    std::optional<KavelinWelcomeRepository> welcome;
};

// "Canal WhatsApp" (`/settings/channels/whatsapp`, `/whatsapp-numbers`): the selected
// workspace's WhatsApp numbers, read only, their identifiers masked. Owners and administrators
// of an operational workspace open each active, configured number's welcome message; owners
// get the way to the sending product. Nothing about a number is ever changed from here.
class KavelinWhatsappSettingsPage final : public QWidget {
    Q_OBJECT
public:
    using Dependencies = KavelinWhatsappSettingsDependencies;
    enum class Area { loading, failed, list, empty };

    KavelinWhatsappSettingsPage(KavelinAccessContext accessContext, std::function<void(QString)> onChangeWorkspace,
                                std::function<void()> onRetry, Dependencies dependencies = {}, QWidget *parent = nullptr);
    ~KavelinWhatsappSettingsPage() override;

    QString workspaceId() const;
    bool canOpenMirlak() const;
    bool canManageWelcome() const;
    Area area() const { return _area; }
    // A new access context from the gate: another selected workspace lists again.
    void setAccessContext(KavelinAccessContext accessContext);
    void retry();
    // Opens the welcome editor of the listed number with this id.
    void openWelcome(const QString &connectionId);
    // The welcome editor opened last, while it lives.
    static KavelinWelcomeEditor *openWelcomeEditor();

    // "non renseigne" for blanks, "***" below 7 characters, else "abc...yz".
    static QString mask(const QString &value);
    // Six hexadecimal digits after an optional "#"; anything else the theme's secondary colour.
    static QColor colorFromHex(const std::optional<QString> &text, const QColor &secondary);
    // "code - label", or the label alone.
    static QString titleOf(const KavelinWhatsappConnection &connection);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void load();
    void buildHeader();
    void showArea();
    static Task<void> runLoad(QPointer<KavelinWhatsappSettingsPage> self, quint64 token, KavelinWhatsappService service,
                              QString workspaceId);

    KavelinAccessContext _context;
    std::function<void(QString)> _onChangeWorkspace;
    std::function<void()> _onRetry;
    Dependencies _dependencies;
    Generation _loads;
    Area _area = Area::loading;
    QList<KavelinWhatsappConnection> _connections;
    QVBoxLayout *_column = nullptr;
    QWidget *_top = nullptr;
    QWidget *_areaWidget = nullptr;
};

} // namespace kavelin::shell
