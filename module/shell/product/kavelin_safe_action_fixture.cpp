/*
 * Answers workspace actions from constants in a preview build: the mode picks one of three list
 * replies, and other modes share a generic success. Without KAVELIN_PREVIEW_BUILD the namespace is
 * left empty.
 */
#include "product/kavelin_safe_action_fixture.h"

namespace kavelin::shell {

#ifdef KAVELIN_PREVIEW_BUILD

namespace preview {

Json safeActionFixture(const QString &mode, const Json &) {
    // An empty array rather than an absent key, so a reader of `agents` finds a list with no rows.
    if (mode == QLatin1String("agents_list")) return Json{{"ok", true}, {"agents", Json::array()}};
    if (mode == QLatin1String("labels_list"))
        return Json{{"ok", true},
                    {"labels", Json::array({Json{{"label_id", "preview-label-1"},
                                                 {"name", "Suivi client"},
                                                 {"color", "#19A6BC"}}})}};
    if (mode == QLatin1String("quick_replies_list"))
        return Json{{"ok", true},
                    {"quick_replies", Json::array({Json{{"reply_id", "preview-reply-1"},
                                                        {"shortcut", "bienvenue"},
                                                        {"title", "Bienvenue"},
                                                        {"body", "Bonjour, comment pouvons-nous vous aider ?"}}})}};
    // A mode not matched exactly above, case included, ends here and still reports success.
    return Json{{"ok", true}, {"dry_run", true}, {"no_send", true}, {"capabilities", Json::object()}};
}

} // namespace preview

#endif

} // namespace kavelin::shell
