// Windows names the owning process of every TCP connection in its TCP table
// (GetExtendedTcpTable); that process's token names its user, compared with ours by SID.
// A process that cannot even be opened for a query belongs to someone else (or is gone).
// The table's function is resolved by name at run time, as the message box is, so that the
// program imports nothing beyond the core DLLs.
#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "service/peer_user.h"

namespace qv7 {
namespace {

DWORD networkAddress(const std::array<std::uint8_t, 4>& address) {
  DWORD word = 0;
  std::memcpy(&word, address.data(), 4);
  return word;
}

DWORD networkPort(std::uint16_t port) { return htons(port); }

using GetExtendedTcpTableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);

GetExtendedTcpTableFn tableFunction() {
  static const GetExtendedTcpTableFn function = [] {
    const HMODULE library = LoadLibraryW(L"iphlpapi.dll");
    return library ? reinterpret_cast<GetExtendedTcpTableFn>(
                         reinterpret_cast<void*>(GetProcAddress(library, "GetExtendedTcpTable")))
                   : nullptr;
  }();
  return function;
}

// The TCP table of IPv4 connections with their owning processes; empty on failure.
std::vector<unsigned char> tcpTable(TCP_TABLE_CLASS kind) {
  const GetExtendedTcpTableFn getTable = tableFunction();
  if (!getTable) return {};
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD rc =
        getTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET, kind, 0);
    if (rc == NO_ERROR) return buffer;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return {};
    buffer.resize(size + 4096);  // the table may grow between the calls
    size = static_cast<DWORD>(buffer.size());
  }
  return {};
}

// The SID of a process's user, copied; empty when the process cannot be queried.
std::vector<unsigned char> userOfProcess(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  std::vector<unsigned char> info;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size > 0) {
    info.resize(size);
    if (!GetTokenInformation(token, TokenUser, info.data(), size, &size)) info.clear();
  }
  CloseHandle(token);
  if (info.empty()) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  const DWORD length = GetLengthSid(sid);
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + length);
}

std::vector<unsigned char> userOfPid(DWORD pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  std::vector<unsigned char> sid = userOfProcess(process);
  CloseHandle(process);
  return sid;
}

const std::vector<unsigned char>& ownUser() {
  static const std::vector<unsigned char> sid = userOfProcess(GetCurrentProcess());
  return sid;
}

// The owning process of the first row that `match` accepts; 0 when none does.
template <class Match>
DWORD owner(TCP_TABLE_CLASS kind, Match match) {
  const std::vector<unsigned char> buffer = tcpTable(kind);
  if (buffer.empty()) return 0;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (match(table->table[i])) return table->table[i].dwOwningPid;
  }
  return 0;
}

}  // namespace

bool peerIsOwnUser(const Endpoint4& peer, const Endpoint4& local) {
  const DWORD pid = owner(TCP_TABLE_OWNER_PID_CONNECTIONS, [&](const MIB_TCPROW_OWNER_PID& row) {
    return row.dwLocalAddr == networkAddress(peer.address) &&
           (row.dwLocalPort & 0xFFFF) == networkPort(peer.port) &&
           row.dwRemoteAddr == networkAddress(local.address) &&
           (row.dwRemotePort & 0xFFFF) == networkPort(local.port);
  });
  // Every live connection of a Windows process has its row and its process; none (or process
  // 0) means a peer the table cannot name (one already gone, or under Wine a program that is
  // not a Windows one), which is no other user's process that could be told apart.
  if (pid == 0 || pid == GetCurrentProcessId()) return true;
  const std::vector<unsigned char> user = userOfPid(pid);
  return !user.empty() && user == ownUser();
}

std::optional<std::string> otherUserListening(std::uint16_t port) {
  const DWORD pid = owner(TCP_TABLE_OWNER_PID_LISTENER, [&](const MIB_TCPROW_OWNER_PID& row) {
    return (row.dwLocalPort & 0xFFFF) == networkPort(port) &&
           (row.dwLocalAddr == networkAddress({127, 0, 0, 1}) || row.dwLocalAddr == 0);
  });
  if (pid == 0) return std::nullopt;
  const std::vector<unsigned char> user = userOfPid(pid);
  if (!user.empty() && user == ownUser()) return std::nullopt;
  return "proceso " + std::to_string(pid);
}

}  // namespace qv7
