/*
 * Finds the user id that owns a local IPv4 TCP connection given by its two endpoints. It first
 * sends an exact netlink sock_diag query to the kernel. If that fails for any reason, it scans
 * /proc/net/tcp for a row with the same local and remote text. current_user_id supplies the
 * effective uid that callers can compare the owner against.
 */
#include "platform/peer_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace talv::platform {
namespace {

// A state bitmask with every bit set, so the lookup matches the socket whatever TCP state it is
// in.
constexpr std::uint32_t all_tcp_states = 0xFFFFFFFFu;

std::string errno_text(int code) { return std::strerror(code); }

}  // namespace

Result<std::uint32_t> tcp_socket_owner_by_sock_diag(Ipv4Endpoint socket_end, Ipv4Endpoint remote_end) {
  // Non-blocking, so neither the send nor the read can stall the caller.
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
  if (fd < 0) return fail("sock_diag: " + errno_text(errno));
  // Closes the netlink socket on every return path.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // NLM_F_REQUEST without NLM_F_DUMP asks for the single socket that matches the id, not a listing
  // of all sockets.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = all_tcp_states;
  // Ports go into network byte order, while the 4-byte addresses are copied as they are held.
  message.request.id.idiag_sport = htons(socket_end.port);
  message.request.id.idiag_dport = htons(remote_end.port);
  std::memcpy(&message.request.id.idiag_src[0], socket_end.address.data(), 4);
  std::memcpy(&message.request.id.idiag_dst[0], remote_end.address.data(), 4);
  // Both cookie halves say "no cookie", so the kernel matches on addresses and ports alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return fail("sock_diag: " + errno_text(errno));

  // The kernel answers an exact lookup while it takes the request, so the answer is queued by the
  // time sendto returns; nothing there means no answer, and the caller never waits for one.
  alignas(nlmsghdr) char answer[8192];
  const ssize_t got = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
  if (got < 0) return fail("sock_diag: " + errno_text(errno));
  auto length = static_cast<unsigned int>(got);
  for (auto* header = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(header, length);
       header = NLMSG_NEXT(header, length)) {
    if (header->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
      // The kernel reports a negative errno, which is negated here. For example, -ENOENT, returned
      // when no socket matches, becomes "No such file or directory".
      return fail("sock_diag: " + errno_text(-error->error));
    }
    if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      return static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid;
    }
  }
  return fail("sock_diag: no answer");
}

namespace {

// /proc/net/tcp prints each address as the raw 32-bit value in hex and the port in host order.
std::string proc_net_tcp_text(const Ipv4Endpoint& end) {
  std::uint32_t raw = 0;
  std::memcpy(&raw, end.address.data(), 4);
  char text[16];
  std::snprintf(text, sizeof text, "%08X:%04X", raw, end.port);
  return text;
}

}  // namespace

Result<std::uint32_t> tcp_socket_owner_by_proc_net_tcp(Ipv4Endpoint socket_end, Ipv4Endpoint remote_end) {
  // The "e" mode flag opens the table close-on-exec.
  std::FILE* table = std::fopen("/proc/net/tcp", "re");
  if (table == nullptr) return fail("/proc/net/tcp: " + errno_text(errno));
  const std::string local = proc_net_tcp_text(socket_end);
  const std::string remote = proc_net_tcp_text(remote_end);
  char line[512];
  Result<std::uint32_t> owner = fail("/proc/net/tcp: no such connection");
  // The first line holds the column titles; a table without it holds no connection either.
  bool titles = std::fgets(line, sizeof line, table) != nullptr;
  while (titles && std::fgets(line, sizeof line, table) != nullptr) {
    char local_field[64], remote_field[64];
    unsigned int uid = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid
    if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %u", local_field, remote_field, &uid) != 3) continue;
    if (local == local_field && remote == remote_field) {
      owner = uid;
      break;
    }
  }
  std::fclose(table);
  return owner;
}

// Any sock_diag failure, "no answer" included, falls through to the table scan. The table's error
// then replaces the sock_diag one.
Result<std::uint32_t> tcp_socket_owner(Ipv4Endpoint socket_end, Ipv4Endpoint remote_end) {
  auto owner = tcp_socket_owner_by_sock_diag(socket_end, remote_end);
  if (owner) return owner;
  return tcp_socket_owner_by_proc_net_tcp(socket_end, remote_end);
}

// The effective uid, not the real one.
std::uint32_t current_user_id() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace talv::platform
