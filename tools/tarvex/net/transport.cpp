// SPDX-License-Identifier: Apache-2.0
#include "net/transport.h"

#include <algorithm>
#include <chrono>

#include "net/local_stream.h"
#include "wire/errors.h"

namespace tarvex::cli {

namespace {

using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

// leftMs is what remains of the connect time-out after the name lookup, so that lookup and
// connection share one limit.
struct Resolved {
  std::vector<tcp::endpoint> endpoints;
  int leftMs = 0;
};

// Resolves the address's host within connectTimeoutMs, running the
// context; throws in the words a technician reads.
Resolved Resolve(asio::io_context& context, const LineAddress& address, int connectTimeoutMs,
                 bool bind, const std::string& cannot) {
  const Clock::time_point start = Clock::now();
  std::error_code failure;
  bool done = false;
  Resolved resolved;
  tcp::resolver resolver(context);
  resolver.async_resolve(address.host, std::to_string(address.port),
                         bind ? tcp::resolver::passive : tcp::resolver::flags(),
                         [&](const std::error_code& e, const tcp::resolver::results_type& found) {
                           failure = e;
                           done = true;
                           for (const auto& entry : found)
                             resolved.endpoints.push_back(entry.endpoint());
                         });
  context.run_for(std::chrono::milliseconds(connectTimeoutMs));
  if (!done) {
    // The handler refers to locals of this function, so it has to run, cancelled, before the throw
    // unwinds them.
    resolver.cancel();
    context.restart();
    context.run();  // the handler, cancelled
    throw RunError(cannot + "the host name " + address.host + " was not found within " +
                   SecondsText(connectTimeoutMs) + " (--connect-timeout)");
  }
  // run_for came back because the context ran out of work, which leaves it stopped; without the
  // restart ConnectStream's run_for would return at once.
  context.restart();
  if (failure || resolved.endpoints.empty())
    throw RunError(cannot + "the host name " + address.host + " does not resolve (" +
                   (failure ? failure.message() : "no address") + ")");
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // With a time-out of 5000 ms and 1200 ms spent, 3800 ms are left. A lookup that used up nearly
  // all of it still leaves 1 ms, never zero or a negative wait.
  resolved.leftMs = std::max(1, connectTimeoutMs - static_cast<int>(spent));
  return resolved;
}

}  // namespace

std::string SecondsText(int ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

std::unique_ptr<Transport> OpenTransport(asio::io_context& context, const LineAddress& address,
                                         int connectTimeoutMs, bool bind) {
  const std::string cannot =
      std::string(bind ? "cannot listen on " : "cannot connect to ") + address.text + ": ";
  // A socket path needs no lookup, so the connection gets the whole time-out.
  if (address.kind == LineAddress::Kind::kUnix)
    return ConnectStream(context, {platform::LocalStream(address.path, cannot)}, connectTimeoutMs,
                         connectTimeoutMs, cannot);
  const Resolved resolved = Resolve(context, address, connectTimeoutMs, bind, cannot);
  // The resolver is TCP's, but only the address and port of its first result are used, and those
  // serve UDP as well.
  if (address.kind == LineAddress::Kind::kUdp) {
    const tcp::endpoint& first = resolved.endpoints.front();
    return OpenDatagram(context, asio::ip::udp::endpoint(first.address(), first.port()), bind,
                        cannot);
  }
  // Keeps the resolver's order, in which the addresses are then tried.
  std::vector<asio::generic::stream_protocol::endpoint> to;
  for (const tcp::endpoint& endpoint : resolved.endpoints) to.emplace_back(endpoint);
  return ConnectStream(context, to, resolved.leftMs, connectTimeoutMs, cannot);
}

}  // namespace tarvex::cli
