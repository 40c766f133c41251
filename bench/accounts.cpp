// list_accounts and one save cycle with 1,000 accounts, against reading and writing the same bytes
// with plain file I/O in the same run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "commands/accounts/account_store.hpp"
#include "core/protect.hpp"

namespace fs = std::filesystem;
using namespace talv;
using Clock = std::chrono::steady_clock;

// Returns the mean wall time of one call of f in microseconds, over the given number of rounds;
// rounds must be above zero, since the total is divided by it.
template <class F>
double per_call_us(int rounds, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

int main() {
  // The process id in the folder name keeps runs that overlap apart; the folder is removed only if
  // main reaches its end.
  const fs::path root = fs::temp_directory_path() / ("talv-bench-accounts-" + std::to_string(::getpid()));
  fs::create_directories(root / "data");
  // The key folder is set inside this run's root before the first save.
  protect::use_key_dir(root / "key");
  AppState state(root / "data");

  std::vector<AccountConfig> list;
  for (int i = 0; i < 1000; ++i) {
    AccountConfig a;
    a.id = "acc-" + std::to_string(i);
    a.name = "账号 " + std::to_string(i);
    a.url = "https://web.whatsapp.com";
    a.platform = "whatsapp";
    if (i % 4 == 0) a.proxy = ProxyConfig{true, "socks5", "10.0.0.1", 1080, "user", "secret-" + std::to_string(i)};
    a.nickname = "nick " + std::to_string(i);
    list.push_back(std::move(a));
  }
  // Seeds accounts.json; its bytes are then read once, so the plain read and write below handle
  // exactly the same bytes.
  if (!accounts::save_accounts(state, list)) return 1;
  const fs::path file = root / "data" / "accounts.json";
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    bytes = s.str();
  }

  const int rounds = 20;
  const double plain_read = per_call_us(rounds, [&] {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
  });
  const double plain_write = per_call_us(rounds, [&] {
    std::ofstream out(root / "plain.json", std::ios::binary | std::ios::trunc);
    out << bytes;
    out.flush();
  });
  const double list_us = per_call_us(rounds, [&] { (void)accounts::list_accounts(state); });
  int n = 0;
  const double save_us = per_call_us(rounds, [&] {
    (void)accounts::update_accounts(state, [&](std::vector<AccountConfig>& accounts) -> Result<bool> {
      ++n;
      // Each round sets a different account's nickname to a new value: n runs 1 to 20, so accounts
      // 1 to 20 change.
      accounts[static_cast<std::size_t>(n % 1000)].nickname = "changed " + std::to_string(n);
      return true;
    });
  });

  std::printf("accounts.json with 1000 accounts: %zu bytes\n", bytes.size());
  // Each ratio divides by plain file I/O timed in this same run, so the machine's speed largely
  // cancels out.
  std::printf("list_accounts: %.0f us per call, %.1fx plain read\n", list_us, list_us / plain_read);
  std::printf("save cycle (load + change + atomic save): %.0f us per call, %.1fx plain read + write\n", save_us,
              save_us / (plain_read + plain_write));
  fs::remove_all(root);
  return 0;
}
