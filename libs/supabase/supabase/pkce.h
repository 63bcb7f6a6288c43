#pragma once

#include <QString>

// Proof key for the code exchange of sign-on (S256).
namespace supabase::pkce {

// 64 random bytes of the system's secure generator, base64url without padding (86 characters).
QString generateVerifier();
// base64url(SHA-256(verifier)) without padding.
QString challengeFor(const QString &verifier);
inline constexpr const char *challengeMethod = "s256";

} // namespace supabase::pkce
