#pragma once

#include <QString>
#include <optional>

namespace supabase {
class PostgrestException;
}

namespace kavelin::ombrevo {

// The fixed text that replaces a backend failure of the offer RPC `name` (French for what an
// agent can act on, an English diagnostic for a backend that is not set up).
QString rpcOmbrevoDiagnosticMessage(const supabase::PostgrestException &error, const QString &name);
// The same failure with that text, its code, and for "OMBREVO_ADVANCE_EXCEEDS_TOTAL" only the
// validated maximum advance as details.
supabase::PostgrestException rpcOmbrevoSafeException(const supabase::PostgrestException &error, const QString &name);
// "maximum_advance_fcfa=<max>" from details of the one accepted shape, else none.
std::optional<QString> ombrevoSafeAdvanceMaximum(const QString &details);

} // namespace kavelin::ombrevo
