// Linux lists every TCP socket of the network namespace in /proc/net/tcp (and tcp6 for
// IPv6 sockets, which reach an IPv4 listener through mapped addresses), one line each:
//   sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
// with addresses as hexadecimal words in the machine's byte order and ports in hexadecimal.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "service/peer_user.h"

namespace qv7 {
namespace {

constexpr int kListenState = 0x0A;

// "0100007F:223E" for 127.0.0.1:8766 (the address word as the kernel prints it, from the
// bytes in network order read as a native integer).
std::string tcpTableAddress(const Endpoint4& e) {
  std::uint32_t word = 0;
  std::memcpy(&word, e.address.data(), 4);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08X:%04X", word, static_cast<unsigned>(e.port));
  return buf;
}

// The same as an IPv4-mapped IPv6 address, as tcp6 prints it: four words in the machine's
// byte order, of which the third is ffff0000 for ::ffff:0:0/96 on a little-endian machine.
std::string tcp6TableAddress(const Endpoint4& e) {
  std::uint8_t bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  std::memcpy(bytes + 12, e.address.data(), 4);
  std::string out;
  char buf[16];
  for (int w = 0; w < 4; ++w) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes + 4 * w, 4);
    std::snprintf(buf, sizeof buf, "%08X", word);
    out += buf;
  }
  std::snprintf(buf, sizeof buf, ":%04X", static_cast<unsigned>(e.port));
  return out + buf;
}

struct Row {
  std::string local, remote;
  int state = 0;
  long uid = -1;
};

// Calls `match` with each row of `path` until it returns true; the row it stopped at.
template <class Match>
std::optional<Row> findRow(const char* path, Match match) {
  std::ifstream table(path);
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    Row row;
    std::string slot, state, queues, timer, retransmits;
    if (!(fields >> slot >> row.local >> row.remote >> state >> queues >> timer >> retransmits >>
          row.uid)) {
      continue;
    }
    row.state = static_cast<int>(std::strtol(state.c_str(), nullptr, 16));
    if (match(row)) return row;
  }
  return std::nullopt;
}

}  // namespace

bool peerIsOwnUser(const Endpoint4& peer, const Endpoint4& local) {
  // The peer's own socket: its local address is the peer, its remote one is us.
  const auto found = [](std::string from, std::string to) {
    return [from = std::move(from), to = std::move(to)](const Row& r) {
      return r.local == from && r.remote == to;
    };
  };
  std::optional<Row> row =
      findRow("/proc/net/tcp", found(tcpTableAddress(peer), tcpTableAddress(local)));
  if (!row) {
    row = findRow("/proc/net/tcp6", found(tcp6TableAddress(peer), tcp6TableAddress(local)));
  }
  return row && row->uid == static_cast<long>(::geteuid());
}

std::optional<std::string> otherUserListening(std::uint16_t port) {
  const std::string at = tcpTableAddress(Endpoint4{{127, 0, 0, 1}, port});
  const std::string any = tcpTableAddress(Endpoint4{{0, 0, 0, 0}, port});
  const std::optional<Row> row = findRow("/proc/net/tcp", [&](const Row& r) {
    return r.state == kListenState && (r.local == at || r.local == any);
  });
  if (!row || row->uid == static_cast<long>(::geteuid())) return std::nullopt;
  return "uid " + std::to_string(row->uid);
}

}  // namespace qv7
