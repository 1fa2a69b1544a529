// Pure rules of sign-in, registration and sign-out that guard against abuse:
// the characters an e-mail address may not hold, the equal cost of a sign-in
// for an unknown name, the local redirect target and the address the OAuth2
// provider sends the browser back to after signing out.
#pragma once

#include <string>
#include <string_view>

namespace tv::accounts {

// True when the address holds a character that only markup or quoting needs:
// "<", ">", a double or a single quote, or a backquote.
bool emailHasMarkupCharacters(std::string_view email);

// Runs one password verification against a fixed hash of the same cost as a
// real one and returns false: a sign-in for a name that does not exist takes
// as long as one with a wrong password.
bool verifyAgainstDecoy(std::string_view password);
// The decoy's bcrypt hash, made on the first call (start-up may call it to
// make it ahead of the first sign-in).
const std::string& passwordDecoyHash();

// A local target as the redirect helper will write it: the path cleaned (dot
// segments and doubled slashes resolved, the query kept), accepted only when
// both the target and the cleaned path start with exactly one "/" (not "//"
// nor "/\") and it holds no control byte (DEL included). Else fallback.
std::string localRedirectTarget(std::string_view target, std::string_view fallback);

// Where the OAuth2 provider sends the browser after its sign-out: the
// configured site address (scheme, host, path, one trailing "/"), else the
// origin of the configured OAuth2 callback address and "/", else "" (the
// caller then sends no return address). Never taken from request headers.
std::string postLogoutReturnURL(std::string_view siteURL, std::string_view oauthRedirectURI);

}  // namespace tv::accounts
