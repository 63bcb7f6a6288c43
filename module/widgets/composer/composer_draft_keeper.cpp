/*
 * Stores unsent texts in one hash under the joined key string; hold adds or replaces an entry, and
 * take removes it while handing it back.
 */
#include "composer/composer_draft_keeper.h"

#include "runtime/composition/composition_scope.h"

namespace kavelin::message {

ComposerDraftKeeper &ComposerDraftKeeper::shared() { return compositionScoped<ComposerDraftKeeper>(); }

void ComposerDraftKeeper::hold(const Key &key, const QString &text) {
    if (!key.isComplete()) return;
    if (text.trimmed().isEmpty()) {
        _drafts.remove(key.text());
        return;
    }
    _drafts.insert(key.text(), text);
}

std::optional<QString> ComposerDraftKeeper::take(const Key &key) {
    if (!key.isComplete()) return std::nullopt;
    const auto it = _drafts.find(key.text());
    if (it == _drafts.end()) return std::nullopt;
    // Copied out first, because the erase invalidates the iterator.
    QString text = it.value();
    _drafts.erase(it);
    return text;
}

} // namespace kavelin::message
