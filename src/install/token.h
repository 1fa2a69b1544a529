// The one-time setup token of install mode. The wizard's changing APIs accept
// a request only when its X-Install-Token header holds this token, so the
// wizard is not open to whoever reaches the port first. It lives in
// ./cache/install_token (mode 0600) until the install lock is written.
#pragma once

#include <string>
#include <string_view>

namespace tv::install {

inline constexpr const char* kSetupTokenPath = "./cache/install_token";
inline constexpr const char* kSetupTokenHeader = "X-Install-Token";

// The token of ./cache/install_token, made (random, 64 hex digits) when the
// file is missing or does not hold a well-formed token. "" when it cannot be
// written; the changing APIs then refuse every request.
std::string EnsureSetupToken();
// The stored token, "" when there is none or it is malformed.
std::string CurrentSetupToken();
// True when presented equals the stored token (constant-time compare); false
// whenever there is no stored token.
bool SetupTokenMatches(std::string_view presented);
// Deletes the token file (the install is complete or the system installed).
void RemoveSetupToken();

}  // namespace tv::install
