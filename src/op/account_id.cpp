#include "op/account_id.h"

#include <re2/re2.h>

namespace tarnwick::op {

std::string extractAccountId(const std::string& record) {
  // A search, not a whole match: anything may stand before the last 32 characters.
  static const RE2 kAccountIdTail("([a-zA-Z0-9]{32})$");
  std::string id;
  RE2::PartialMatch(record, kAccountIdTail, &id);
  return id;
}

}  // namespace tarnwick::op
