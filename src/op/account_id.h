// The account-id rule, in one place for the flag check and the account file: an id is the
// last 32 characters of its text, all ASCII letters or digits.
#pragma once

#include <string>

namespace tarnwick::op {

inline constexpr size_t kAccountIdLength = 32;

// The text's last 32 characters when all are ASCII letters or digits, else "".
std::string extractAccountId(const std::string& record);

}  // namespace tarnwick::op
