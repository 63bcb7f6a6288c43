#pragma once

#include <QString>
#include <optional>

namespace kavelin::privacy {

// Maps an edit of the shown (masked) text of a field onto the real text, position by position.
namespace tutorial_edit_mapping {

struct Selection {
    int start = 0;
    int end = 0;
    bool collapsed() const { return start == end; }
};

// `previous` is the selection before the edit, `current` the one after it; with both, an
// ambiguous edit (retyping the same character, "*" next to asterisks) is placed where it happened.
QString apply(const QString &real, const QString &shown, const QString &newShown,
              std::optional<Selection> previous = std::nullopt, std::optional<Selection> current = std::nullopt);

} // namespace tutorial_edit_mapping

} // namespace kavelin::privacy
