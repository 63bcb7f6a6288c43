#pragma once

#include <QAbstractButton>
#include <QString>

namespace kavelin::mature_workspace {

// What decides whether the open conversation's header offers the WhatsApp call.
struct KavelinMatureCallingActionInputs {
    QString workspaceId;
    QString conversationId;
    QString channel;
    bool outOfScope = false;
    bool blockedOrBlacklisted = false;
    bool privacyMasking = false;
};

// The call button of the open conversation's header: only for a WhatsApp conversation of this
// workspace with both ids, neither blocked nor blacklisted, outside the privacy mode.
class KavelinMatureCallingAction final {
public:
    static bool shows(const KavelinMatureCallingActionInputs &inputs);
    // The button, or none when it is not shown.
    static QAbstractButton *build(const KavelinMatureCallingActionInputs &inputs, QWidget *parent = nullptr);
};

// Stand-in of the WhatsApp call button until the calls server exists: a fake that says the
// service is unavailable whenever it is pressed, and starts nothing.
class FakeWhatsAppCallingHeaderAction final : public QAbstractButton {
    Q_OBJECT
public:
    static inline const QString kUnavailable = QStringLiteral("Le serveur des appels est indisponible actuellement.");

    FakeWhatsAppCallingHeaderAction(QString conversationId, QString workspaceId, int iconSize, QWidget *parent = nullptr);
    const QString &conversationId() const { return _conversationId; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _conversationId;
    QString _workspaceId;
    int _iconSize;
};

} // namespace kavelin::mature_workspace
