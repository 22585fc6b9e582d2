#include "mox_parameters/controllers/lol/live_client_address.h"

#include <boost/asio/ip/address.hpp>

#include "common/log.h"

namespace kelvane::lol {
namespace {

constexpr std::string_view kTag = "[LoL]";

}  // namespace

LiveClientAddress read_live_client_address(const shell_net::EnvLookup& env) {
  LiveClientAddress out;
  auto url = env(kLiveClientUrlEnv);
  if (!url) return out;
  auto host = shell_net::https_host_override(kTag, kLiveClientUrlEnv, *url);
  if (!host) return out;
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(host->host, ec);
  if (ec || !ip.is_loopback()) {
    shell_net::refuse_override(kTag, kLiveClientUrlEnv, "the address must be a loopback IP address");
    return out;
  }
  out.host = host->host;
  out.port = host->port;
  log::out("{} {} taken from the environment", kTag, kLiveClientUrlEnv);
  return out;
}

LiveClientAddress live_client_address_from_environment() {
  return read_live_client_address(shell_net::process_environment);
}

}  // namespace kelvane::lol
