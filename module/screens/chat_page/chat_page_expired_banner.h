#pragma once

#include "runtime/time/instant.h"
#include "chat_page/chat_page_notice_banner.h"

#include <QStringList>
#include <QTimeZone>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace kavelin::message {

class KavelinDismissibleNotice;

// The texts of the expired WhatsApp window, in the given zone (the banner's: the inbox's, as the
// bubbles read their times); pure.
struct WhatsappWindowText {
    // "1 j 1 h", "59 s", "0 s"; signed: "+" or "-" in front of a non-zero duration.
    static QString duration(qint64 micros, bool signedText = false);
    // "dd/MM/yyyy HH:mm" in `zone`.
    static QString date(Instant at, const QTimeZone &zone);
    // "Aujourd'hui 14:05 (16/12/2026 14:05)", "Hier …", a weekday within six days, else the date.
    static QString moment(Instant moment, Instant now, const QTimeZone &zone);
    // The banner's lines under its title, in order.
    static QStringList details(std::optional<Instant> lastInboundAt, std::optional<Instant> windowExpiresAt, Instant now,
                               const QTimeZone &zone);
};

// Above the composer while the WhatsApp window has expired: why the agent cannot write, with
// the times, and "Terminer" for the owner. Closed, it stays closed until the window's times change.
class ChatPageExpiredBanner final : public ChatPageNoticeBanner {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Fenêtre WhatsApp 24 h expirée");

    explicit ChatPageExpiredBanner(QWidget *parent = nullptr);

    // The window's times, the screen's now, and the finish action (none: no button); the times
    // read in the inbox's zone, as the bubbles', unless another is given.
    void update(std::optional<Instant> lastInboundAt, std::optional<Instant> windowExpiresAt, Instant now,
                std::function<void()> finish, bool finishing, const QTimeZone &zone = workspaceTimeZone());

private:
    std::function<void()> _finish;
    bool _finishing = false;
};

} // namespace kavelin::message
