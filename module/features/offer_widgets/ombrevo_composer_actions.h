#pragma once

#include "offers/ombrevo_insert_action.h"
#include "offer_widgets/ombrevo_clipboard.h"
#include "runtime/async/task.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QAction;
class QLabel;
class QMenu;
class QToolButton;

namespace kavelin::ombrevo {

class OmbrevoAdaptiveAction;
class OmbrevoController;
class OmbrevoSettlementActions;

// The sheet's action bar: copy, insert and send the offer, then the automatic-save and refresh
// utilities. Rebuilt in place from the controller.
class OmbrevoComposerActions final : public QWidget {
    Q_OBJECT
public:
    struct Config {
        std::function<void()> onCopy, onInsert, onSend; // onSend none: no send bridge
        bool canInsert = false;
        bool allowSend = false;
        bool sending = false;
        bool settlementTab = false; // the Ferlund tab: its own actions replace the offer's
        // Handed to the settlement actions.
        std::function<void(QString text)> onInsertText;
        std::optional<OmbrevoInsertGuard> insertGuard;
        std::function<Task<bool>(QString text)> onSendText; // only when sending is allowed
        std::optional<OmbrevoFeedbackScope> feedback;
        OmbrevoClipboardWrite clipboard;
        int screenWidth = 0; // 0: the width of the screen the bar is on
    };
    static inline const QString kNoBridgeHint =
        QStringLiteral("Pour insérer ou envoyer, ouvrez Ombrevo dans une conversation Kavelin.");

    OmbrevoComposerActions(OmbrevoController *controller, QWidget *parent = nullptr);
    void setConfig(Config config);
    void refresh();
    OmbrevoAdaptiveAction *copyAction() const { return _copy; }
    OmbrevoAdaptiveAction *insertAction() const { return _insert; }
    OmbrevoAdaptiveAction *sendAction() const { return _send; }
    QToolButton *saveButton() const { return _save; }
    QToolButton *refreshButton() const { return _refresh; }
    // On a narrow screen one menu holds both utilities.
    QToolButton *utilitiesButton() const { return _more; }
    QAction *saveEntry() const { return _saveEntry; }
    QAction *refreshEntry() const { return _refreshEntry; }
    OmbrevoSettlementActions *settlementActions() const { return _settlement; }
    // A status with "impossible" in it is the failed automatic save.
    static bool saveFailed(const std::optional<QString> &status) {
        return status && status->contains(QStringLiteral("impossible"));
    }

private:
    QPointer<OmbrevoController> _controller;
    Config _config;
    OmbrevoAdaptiveAction *_copy = nullptr, *_insert = nullptr, *_send = nullptr;
    OmbrevoSettlementActions *_settlement = nullptr;
    bool canRefresh() const;
    QToolButton *_save = nullptr, *_refresh = nullptr, *_more = nullptr;
    QMenu *_utilities = nullptr;
    QAction *_saveEntry = nullptr, *_refreshEntry = nullptr;
    QLabel *_hint = nullptr;
};

} // namespace kavelin::ombrevo
