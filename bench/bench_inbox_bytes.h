#pragma once

// The bytes of an inbox list window as the backend sends it, shared by the benches that read it
// (the runtime's JSON reader bench and the records' row bench) so both measure the same text.

#include "runtime/json/json.h"

#include <QByteArray>
#include <QLatin1Char>
#include <QString>

namespace benchbytes {

// The bytes of a list window as the backend sends it: {rows: [...]} of realistic rows, half
// flat and half nested, a tenth of them read for another workspace (masked).
inline QByteArray inboxWindowBytes(int rows) {
    Json list = Json::array();
    for (int i = 0; i < rows; ++i) {
        Json row{{"id", QStringLiteral("c0a80001-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
                 {"workspace_id", i % 10 == 9 ? "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002" : "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001"},
                 {"channel", i % 3 ? "whatsapp" : "messenger"},
                 {"status", "open"},
                 {"display_name", QStringLiteral("Client %1 -CM-").arg(i)},
                 {"phone", QStringLiteral("+2376%1").arg(70000000 + i)},
                 {"external_contact_id", QStringLiteral("ext-%1").arg(i)},
                 {"last_message_preview", "Bonjour, ma commande est-elle partie ?"},
                 {"last_message_at", "2026-01-10T09:15:00.123456Z"},
                 {"updated_at", "2026-01-10T09:16:00Z"},
                 {"unread_count", i % 4},
                 {"labels", Json::array({Json{{"label_id", "l1"}, {"name", "Urgent"}, {"color", "#D64545"}}})},
                 {"sender_display_name", "Boutique Douala"},
                 {"sender_display_number", "+237 699 00 00 00"},
                 {"assigned_profile_id", i % 2 ? Json("p1") : Json()},
                 {"metadata", Json{{"whatsapp_profile_name", "Jean"}, {"computed_display_name", "Jean M."}}},
                 {"last_message_id", "m9"},
                 {"last_delivery_message_id", "m9"},
                 {"last_delivery_status", "read"}};
        if (i % 2)
            list.push_back(Json{{"conversation", row},
                                {"contact", Json{{"id", "k"}, {"phone_e164", row["phone"]}, {"display_name", "Jean"}}},
                                {"connection", Json{{"id", "wa-1"}, {"label", "WhatsApp 1"}, {"code", "WA1"}}}});
        else
            list.push_back(row);
    }
    return json::dump(Json{{"rows", list}});
}

} // namespace benchbytes
