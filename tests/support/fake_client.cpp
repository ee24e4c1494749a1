/*
 * Assembles a service client by hand: the options carry the address and the authenticator into a
 * new base service, then certificate checks go off and both retry hooks become empty functions,
 * all before the caller gets the client.
 */
#include "support/fake_client.h"

namespace tarnwick::testing {

std::shared_ptr<client::auth::VellixAuthClient> MakeClient(const std::string& url,
                                                           std::shared_ptr<core::Authenticator> auth,
                                                           std::shared_ptr<platform::http::Transport> transport) {
  auto options = std::make_shared<core::ServiceOptions>();
  options->URL = url;
  options->Authenticator = std::move(auth);
  auto client = std::make_shared<client::auth::VellixAuthClient>();
  client->BaseService = *core::NewBaseService(options, std::move(transport));
  client->DisableSSLVerification();
  client->Retry.pause = [](std::chrono::seconds) {};
  client->Retry.give_up = [](const std::string&, const std::string&) {};
  return client;
}

}  // namespace tarnwick::testing
