// The account-id rule, in one place for the flag check and the account file: an id is the
// last 32 characters of its text, all ASCII letters or digits; and the one id of the
// on-premises platform, which is not of that form.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::op {

inline constexpr size_t kAccountIdLength = 32;

// The on-premises platform runs every migration under this one account id: the flag check
// accepts it as it is, and its task credentials need no check.
inline constexpr std::string_view kOnPremisesAccountId = "999";

// The text's last 32 characters when all are ASCII letters or digits, else "".
std::string extractAccountId(const std::string& record);

}  // namespace tarnwick::op
