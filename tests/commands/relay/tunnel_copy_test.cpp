// The tunnel copy through a whole relay, on each way the system may leave it for moving bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <random>

#include "commands/relay/http_connect_codec.hpp"
#include "commands/relay/relay_lifecycle.hpp"
#include "relay_test_kit.hpp"
#include "splice_watch.hpp"

namespace talv::relay {
namespace {
using namespace testkit;

const std::string established(connect_established);

// How the splice calls are watched: not at all, counted, or counted with every step out of a pipe
// refused (so the first refusal finds bytes already in the pipe).
enum class Watch { none, count, refuse_out_of_pipe };

struct CopyPath {
  const char* name;
  std::optional<RefusedCall> refused;
  Watch watch = Watch::none;
};

void PrintTo(const CopyPath& path, std::ostream* out) { *out << path.name; }

const CopyPath copy_paths[] = {
    {"splice", std::nullopt, Watch::count},
    {"splice_refused", RefusedCall{"splice", SYS_splice, EINVAL}},
    {"splice_refused_mid_stream", std::nullopt, Watch::refuse_out_of_pipe},
    {"no_pipe_to_be_had", RefusedCall{"pipe2", SYS_pipe2, EMFILE}},
};

std::string pattern_bytes(std::size_t size) {
  std::mt19937 random(11);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

struct TunnelCopyTest : ::testing::TestWithParam<CopyPath> {
  Runtime plain;
  std::optional<SetUpThreadsRuntime> refusing;
  std::optional<SpliceWatchRuntime> watched;
  asio::io_context io;

  asio::any_io_executor executor() {
    if (refusing) return refusing->executor();
    if (watched) return watched->executor();
    return plain.executor();
  }

  void SetUp() override {
    if (GetParam().refused) {
      refusing.emplace(refuse_on_each_thread(*GetParam().refused));
      if (!refusing->ready()) GTEST_SKIP() << "seccomp is not available here";
    }
    if (GetParam().watch != Watch::none) {
      watched.emplace();
      if (!watched->ready()) GTEST_SKIP() << "seccomp traps are not available here";
      watched->counts.refuse_pipe_to_socket = GetParam().watch == Watch::refuse_out_of_pipe;
    }
  }

  // What the watched splice calls show about the bytes of one tunnel that carried `size` each way.
  void expect_splice_as_its_path_says(std::size_t size) {
    if (!watched) return;
    const auto& counts = watched->counts;
    if (GetParam().watch == Watch::count) {
      // All but what came in with a head (written before the copy starts) went through pipes.
      const auto spliced = static_cast<long>(2 * size - (64u << 10));
      EXPECT_GE(counts.into_pipes.load(), spliced) << "the bytes did not go through pipes";
      EXPECT_GE(counts.out_of_pipes.load(), spliced);
      EXPECT_EQ(counts.refused_with_bytes.load(), 0);
    } else {
      // Each direction's first step out of its pipe was refused with bytes in it; they went out by
      // a plain write, and the rest by the buffered copy.
      EXPECT_EQ(counts.refused_with_bytes.load(), 2);
      EXPECT_EQ(counts.out_of_pipes.load(), 0);
    }
  }
};

TEST_P(TunnelCopyTest, EveryByteInOrderHalfClosesPassOnAndNothingIsLeftOpen) {
  // Echoes everything after its head as it comes, the bytes that came with the head included; at the
  // end of the relay's stream it says goodbye and closes.
  std::string upstream_head;
  ScriptedPeer upstream([&](tcp::socket& s) {
    std::string received = receive_head(s);
    const auto head_end = received.find("\r\n\r\n") + 4;
    upstream_head = received.substr(0, head_end);
    send(s, "HTTP/1.1 200 OK\r\n\r\nfirst");
    send(s, received.substr(head_end));
    std::array<char, 65536> piece;
    for (boost::system::error_code ec;;) {
      const auto n = s.read_some(asio::buffer(piece), ec);
      if (ec) break;
      send(s, std::string_view(piece.data(), n));
    }
    send(s, "bye");
  });
  auto relay = start_local_relay(executor(), proxy_at(upstream.port()));
  ASSERT_TRUE(relay);
  tcp::socket(io).open(tcp::v4());  // the test's own context makes its descriptors on first use
  const auto descriptors_before = open_descriptor_count();

  const std::string payload = pattern_bytes(8u << 20);
  std::string received;
  {
    auto client = connect_to(io, relay->port);
    std::thread writer([&] {
      send(client, "CONNECT a.test:443 HTTP/1.1\r\n\r\nearly");
      for (std::size_t at = 0; at < payload.size(); at += 100000) send(client, std::string_view(payload).substr(at, 100000));
      boost::system::error_code ignored;
      client.shutdown(tcp::socket::shutdown_send, ignored);
    });
    received = receive_all(client);
    writer.join();
  }
  upstream.finish();
  EXPECT_EQ(upstream_head.substr(0, 30), "CONNECT a.test:443 HTTP/1.1\r\nH");
  const std::string expected = established + "first" + "early" + payload + "bye";
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "the bytes differ";
  expect_splice_as_its_path_says(payload.size());

  // The tunnel's task closes both streams and whatever it used to move bytes.
  for (int i = 0; i < 200 && open_descriptor_count() != descriptors_before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(open_descriptor_count(), descriptors_before);
}

TEST_P(TunnelCopyTest, AnErrorOnOneSideEndsBothAtOnce) {
  // The upstream resets the tunnel while the web view's direction is idle; the web view must see its
  // stream end rather than wait for ever.
  ScriptedPeer upstream([&](tcp::socket& s) {
    receive_head(s);
    send(s, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(receive(s, 5), "hello");
    s.set_option(asio::socket_base::linger(true, 0));
    s.close();  // a reset (a socket's destructor would turn the linger off again and close with a FIN)
  });
  auto relay = start_local_relay(executor(), proxy_at(upstream.port()));
  ASSERT_TRUE(relay);
  auto client = connect_to(io, relay->port);
  send(client, "CONNECT a.test:443 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(receive(client, established.size()), established);
  send(client, "hello");
  upstream.finish();
  EXPECT_EQ(receive_all(client), "");
  // Not a half-close: the relay has closed the web view's stream whole, so writing to it fails.
  boost::system::error_code ec;
  for (int i = 0; i < 50 && !ec; ++i) {
    asio::write(client, asio::buffer("more", 4), ec);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ec);
}

TEST_P(TunnelCopyTest, UrgentDataIsCarriedInPlaceAndTheTunnelGoesOn) {
  // Urgent data at the read mark stops splice; the byte must come through in its place, each way,
  // and what follows it too, without the copy going round in a loop.
  const std::string before = "abc", urgent = "!", after = "def";
  const auto send_with_urgent_byte = [&](tcp::socket& s) {
    boost::system::error_code ec;
    send(s, before);
    s.send(asio::buffer(urgent), tcp::socket::message_out_of_band, ec);
    send(s, after);
  };
  std::string upstream_saw;
  ScriptedPeer upstream([&](tcp::socket& s) {
    receive_head(s);
    send(s, "HTTP/1.1 200 OK\r\n\r\n");
    upstream_saw = receive_within(s, 7, 5s);
    send_with_urgent_byte(s);
    receive_within(s, 1, 5s);  // until the client's end closes
  });
  auto relay = start_local_relay(executor(), proxy_at(upstream.port()));
  ASSERT_TRUE(relay);
  auto client = connect_to(io, relay->port);
  send(client, "CONNECT a.test:443 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(receive(client, established.size()), established);
  send_with_urgent_byte(client);

  const auto back = receive_within(client, 7, 5s);
  client.close();
  upstream.finish();
  EXPECT_EQ(upstream_saw, before + urgent + after);
  EXPECT_EQ(back, before + urgent + after);
  if (watched) {
    EXPECT_LT(watched->counts.calls.load(), 1000) << "the copy spun on splice";
  }
}

INSTANTIATE_TEST_SUITE_P(CopyPaths, TunnelCopyTest, ::testing::ValuesIn(copy_paths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talv::relay
