#pragma once
// Error ids of the game's string table that the account service sends in its
// "Brevo-Error" header and the launcher puts in its own replies; the page shows
// the table's text for them. Shared by the launcher and the demo service.
namespace vesk {

inline constexpr int kErrorWrongLogin = 10002;       // wrong login or password; also "log in first"
inline constexpr int kErrorLoginMissing = 10009;     // no account name typed
inline constexpr int kErrorPasswordMissing = 10010;  // no password typed
inline constexpr int kErrorUnknownAccount = 31800;

}  // namespace vesk
