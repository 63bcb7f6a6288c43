#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;

namespace kavelin::ombrevo {

class OmbrevoAdaptiveAction;
class OmbrevoController;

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
    // A status with "impossible" in it is the failed automatic save.
    static bool saveFailed(const std::optional<QString> &status) {
        return status && status->contains(QStringLiteral("impossible"));
    }

private:
    QPointer<OmbrevoController> _controller;
    Config _config;
    OmbrevoAdaptiveAction *_copy = nullptr, *_insert = nullptr, *_send = nullptr;
    QToolButton *_save = nullptr, *_refresh = nullptr;
    QLabel *_hint = nullptr;
};

} // namespace kavelin::ombrevo
