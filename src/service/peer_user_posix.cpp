// The kernel finds one TCP socket by its four addresses and ports through the socket
// diagnostics of netlink (sock_diag), a hash lookup of some microseconds, and says whose it
// is. Where that is not to be had (a kernel without it), the socket tables in
// /proc/net/tcp and tcp6 say the same, at the price of a walk over every socket of the
// system (about two milliseconds). One line each there:
//   sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
// with addresses as hexadecimal words in the machine's byte order and ports in hexadecimal.
// IPv6 sockets reach an IPv4 listener through IPv4-mapped addresses.
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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
  std::string_view local, remote;
  int state = 0;
  long uid = -1;
};

// The next blank-separated field of `line`, taken off its front.
std::string_view field(std::string_view& line) {
  const std::size_t from = line.find_first_not_of(' ');
  if (from == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(from);
  const std::size_t end = std::min(line.find(' '), line.size());
  const std::string_view out = line.substr(0, end);
  line.remove_prefix(end);
  return out;
}

// Calls `match` with each row of the table at `path` until it returns true; whether one
// did, with that row in `found`. Read with plain system calls: the table is read for every
// connection, so it is kept cheap.
template <class Match>
bool findRow(const char* path, Match match, long& uid) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::string_view rest(text);
  rest.remove_prefix(std::min(rest.find('\n'), rest.size()));  // the column titles
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end);
    Row row;
    field(line);  // the slot number
    row.local = field(line);
    row.remote = field(line);
    const std::string state(field(line));
    for (int skip = 0; skip < 3; ++skip) field(line);  // queues, timer, retransmits
    const std::string uidText(field(line));
    if (uidText.empty()) continue;
    row.state = static_cast<int>(std::strtol(state.c_str(), nullptr, 16));
    row.uid = std::strtol(uidText.c_str(), nullptr, 10);
    if (match(row)) {
      uid = row.uid;
      return true;
    }
  }
  return false;
}

enum class Lookup { found, absent, unavailable };

// The owner of the TCP socket bound to `from` and connected to `to`, asked of the kernel
// through netlink. For `family` AF_INET6 both are taken as IPv4-mapped addresses.
Lookup diagnosedOwner(int family, const Endpoint4& from, const Endpoint4& to, long& uid) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Lookup::unavailable;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  inet_diag_req_v2& r = message.request;
  r.sdiag_family = static_cast<std::uint8_t>(family);
  r.sdiag_protocol = IPPROTO_TCP;
  r.idiag_states = ~0u;
  r.id.idiag_sport = htons(from.port);
  r.id.idiag_dport = htons(to.port);
  const auto put = [family](__be32* words, const Endpoint4& e) {
    if (family == AF_INET) {
      std::memcpy(words, e.address.data(), 4);
      return;
    }
    const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    std::memcpy(words, mapped, 12);
    std::memcpy(words + 3, e.address.data(), 4);
  };
  put(r.id.idiag_src, from);
  put(r.id.idiag_dst, to);
  r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Lookup result = Lookup::unavailable;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char answer[8192];
    ssize_t n = -1;
    do {
      n = ::recv(fd, answer, sizeof answer, 0);
    } while (n < 0 && errno == EINTR);
    const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
    if (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(h, static_cast<unsigned>(n))) {
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        uid = static_cast<long>(static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid);
        result = Lookup::found;
      } else if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) &&
                 static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == -ENOENT) {
        result = Lookup::absent;
      }
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

bool peerIsOwnUser(const Endpoint4& peer, const Endpoint4& local) {
  // The peer's own socket: its local address is the peer, its remote one is us.
  const auto found = [](std::string from, std::string to) {
    return [from = std::move(from), to = std::move(to)](const Row& r) {
      return r.local == from && r.remote == to;
    };
  };
  long uid = -1;
  Lookup asked = diagnosedOwner(AF_INET, peer, local, uid);
  if (asked == Lookup::absent) asked = diagnosedOwner(AF_INET6, peer, local, uid);
  if (asked == Lookup::found) return uid == static_cast<long>(::geteuid());
  if (asked == Lookup::absent) return false;
  const bool found4 =
      findRow("/proc/net/tcp", found(tcpTableAddress(peer), tcpTableAddress(local)), uid);
  if (!found4 &&
      !findRow("/proc/net/tcp6", found(tcp6TableAddress(peer), tcp6TableAddress(local)), uid)) {
    return false;
  }
  return uid == static_cast<long>(::geteuid());
}

std::optional<std::string> otherUserListening(std::uint16_t port) {
  const std::string at = tcpTableAddress(Endpoint4{{127, 0, 0, 1}, port});
  const std::string any = tcpTableAddress(Endpoint4{{0, 0, 0, 0}, port});
  long uid = -1;
  const bool found = findRow(
      "/proc/net/tcp",
      [&](const Row& r) { return r.state == kListenState && (r.local == at || r.local == any); },
      uid);
  if (!found || uid == static_cast<long>(::geteuid())) return std::nullopt;
  return "uid " + std::to_string(uid);
}

}  // namespace qv7
