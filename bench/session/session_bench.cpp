// Account switching and session memory, measured in one run against this run's own baselines.
//   time    select_account to the fixture chat page's load event (its beacon carries the page's clock),
//           switching between two accounts, median and p99 over the switches, twice: warm, back to an
//           account within the release of its idle context (its context and network process still live),
//           and cold, back to it only once that context is gone. Each against its own floor, a bare
//           WebKitGTK view in a window of the session's size loading the same page, timed the same way
//           in this process: the warm floor in a context kept alive from its previous round, its rounds
//           after the warm switches (run back to back, so none waits past the release); the cold floor in
//           a fresh context, one round after each cold switch
//   memory  per kind of process (this UI process, WebKit web processes, network processes) its private
//           memory (what it wrote itself and no other process maps), its PSS and its USS: no session,
//           one session on the fixture page, and one session after switching through 50 other accounts,
//           that last growth measured twice in the run on fresh accounts each time. Then the UI process
//           over 200 switches between two accounts against its growth per distinct account (what grows
//           with switches is a leak, what grows only with accounts is kept per account), each against
//           bare WebKitGTK views opened and closed the same way, 100 in two contexts kept live and 50
//           each in a context and folder of its own (what WebKit itself keeps of them). Each
//           state is read once only the processes it keeps are left and their private memory has come
//           to rest (see settled)
// The UI process here is a bare main window on about:blank standing in for the program's own page;
// the figures that carry a goal are differences and ratios between the states, where it cancels out.
//   bench_session [--switches N] [--cold-switches N] [--accounts N] [--repeats N] [--bare-views N]
//                 [--quiet-samples N] [--quiet-kib KIB] [--min-settle SECONDS] [--settle-limit SECONDS]
//                 [--verbose 1]
#include <gtk/gtk.h>
#include <sys/types.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/call_routing.hpp"
#include "build_settings.hpp"
#include "commands/accounts/account_commands.hpp"
#include "commands/accounts/account_store.hpp"
#include "platform/bridge.hpp"
#include "support/bench_display.hpp"
#include "support/child_process.hpp"
#include "support/program_run.hpp"
#include "platform/session_test_support.hpp"

namespace fs = std::filesystem;
using namespace talv;
using namespace talv::testing_support;
using namespace std::chrono_literals;

namespace {

struct Options {
  int switches = 50;       // warm
  int cold_switches = 16;  // each waits out the context release first
  int accounts = 50;
  int repeats = 200;  // switches between two accounts, against the accounts' growth
  int bare_views = 100;  // bare WebKitGTK views opened and closed, against the switches' growth
  // A memory state is read after this many samples in a row, a second apart, within quiet_kib.
  int quiet_samples = 12;
  long quiet_kib = 512;
  double min_settle_s = 0;     // no state is read earlier
  double settle_limit_s = 60;  // nor later: the quietest stretch seen by then is taken, and said so
  bool verbose = false;        // every sample on stderr
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--switches") o.switches = std::max(2, std::atoi(argv[i + 1]));
    if (key == "--cold-switches") o.cold_switches = std::max(2, std::atoi(argv[i + 1]));
    if (key == "--accounts") o.accounts = std::max(1, std::atoi(argv[i + 1]));
    if (key == "--repeats") o.repeats = std::max(2, std::atoi(argv[i + 1]));
    if (key == "--bare-views") o.bare_views = std::max(2, std::atoi(argv[i + 1]));
    if (key == "--quiet-samples") o.quiet_samples = std::max(2, std::atoi(argv[i + 1]));
    if (key == "--quiet-kib") o.quiet_kib = std::max(0L, std::atol(argv[i + 1]));
    if (key == "--min-settle") o.min_settle_s = std::max(0.0, std::atof(argv[i + 1]));
    if (key == "--settle-limit") o.settle_limit_s = std::max(1.0, std::atof(argv[i + 1]));
    if (key == "--verbose") o.verbose = std::atoi(argv[i + 1]) != 0;
  }
  return o;
}


// The chat page of the end-to-end fixtures, over HTTPS on 127.0.0.2 with its own certificate.
struct ChatSite {
  test::TempFolder temp;  // declared before child, so the site stops before its folder goes
  test::ChildProcess child;
  fs::path folder;
  std::uint16_t port = 0;
  std::size_t seen = 0;  // log lines already read
  std::string url(const std::string& path) const { return "https://127.0.0.2:" + std::to_string(port) + path; }

  // The `t` (page clock, ms since the epoch) of the next load beacon logged after the ones seen.
  std::optional<long long> next_load() {
    std::ifstream log(folder / "site.jsonl");
    std::string line;
    for (std::size_t n = 0; std::getline(log, line); ++n) {
      if (n < seen || line.empty() || line.back() != '}') continue;
      seen = n + 1;
      auto record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_discarded() || record.value("path", "") != "/beacon") continue;
      const auto& q = record["query"];
      if (q.value("event", "") == "load" && q.contains("t")) return std::stoll(q["t"].get<std::string>());
    }
    return std::nullopt;
  }
};

void start_chat_site(ChatSite& site) {
  site.folder = site.temp.path();
  site.child = test::spawn_with_output(
      {test::python(), test::source_dir() + "/tests/e2e/fixtures/fixture_site.py", site.folder.string()});
  auto first = test::read_line(site.child, 30s);
  if (!first) throw std::runtime_error("the fixture site did not start: " + first.error());
  std::istringstream line(*first);
  std::string tag;
  line >> tag >> site.port;
  if (tag != "PORT" || site.port == 0) throw std::runtime_error("the fixture site did not start");
  setenv("TALV_TEST_TLS_CERT", (site.folder / "certs" / "site.pem").c_str(), 1);
  setenv("TALV_TEST_TLS_HOST", "127.0.0.2", 1);
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Summed memory of one kind of process: this (UI) process, WebKit web processes, network processes.
// Private memory is what the process wrote itself and no other process maps (Private_Dirty: its heap,
// stacks and JavaScript heap, its copies of the libraries' relocated data). USS adds the clean pages of
// files that no other process happens to map at that moment: the WebKit libraries' pages move in and out
// of it (from 3 to 23 MiB in one web process) as web processes of this and other programs come and go,
// so it is printed but nothing is measured from it.
struct KindMemory {
  long pss_kib = 0;
  long private_kib = 0;
  long uss_kib = 0;
  int processes = 0;
  int threads = 0;  // a closed view's page kept alive keeps its connection's receiving thread too
};

struct TreeMemory {
  std::array<KindMemory, 3> kinds;  // ui, web, network
  long pss_kib() const { return kinds[0].pss_kib + kinds[1].pss_kib + kinds[2].pss_kib; }
  long private_kib() const { return kinds[0].private_kib + kinds[1].private_kib + kinds[2].private_kib; }
  long uss_kib() const { return kinds[0].uss_kib + kinds[1].uss_kib + kinds[2].uss_kib; }
};

// This process and its WebKit helpers; the fixture peers it started are not counted.
TreeMemory tree_memory() {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state == "Z") continue;  // ended, not yet reaped: it holds no memory
    const pid_t pid = std::stoi(name);
    children[parent].push_back(pid);
    names[pid] = text.substr(open + 1, close - open - 1);
  }
  TreeMemory total;
  std::vector<pid_t> todo{getpid()};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    const std::string& name = names[pid];
    const int kind = pid == getpid()                          ? 0
                     : name.rfind("WebKitWeb", 0) == 0     ? 1
                     : name.rfind("WebKitNetwork", 0) == 0 ? 2
                                                           : -1;
    if (kind < 0) continue;
    KindMemory& into = total.kinds[static_cast<std::size_t>(kind)];
    ++into.processes;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      const auto value = [&] { return std::stol(line.substr(line.find(':') + 1)); };
      if (line.rfind("Pss:", 0) == 0) into.pss_kib += value();
      if (line.rfind("Private_Dirty:", 0) == 0) {
        into.private_kib += value();
        into.uss_kib += value();
      }
      if (line.rfind("Private_Clean:", 0) == 0) into.uss_kib += value();
    }
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec))
      ++into.threads;
    for (pid_t child : children[pid]) todo.push_back(child);
  }
  return total;
}

struct Settled {
  double mib = 0;  // PSS
  TreeMemory tree;
  double waited_s = 0;  // from the state's start to the end of its quiet samples
  bool quiet = true;    // false: the limit came first, and the quietest stretch seen is taken
  std::string note;     // what kept it from being quiet
};

// The processes a state keeps: the main window's web and network process, and those of the session
// shown, if any.
struct Kept {
  int web = 0;
  int network = 0;
};

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// A state is read once only the processes it keeps are left (a closed view's web process, and the
// network process of a context let go, end on their own time) and their private memory has come to
// rest: `quiet_samples` samples a second apart that span no more than `quiet_kib`, taken at their
// median. The stretch is longer than the 10 s after which the UI process, in every state, gives back a
// few MiB (WebKit letting go of what it used to read the pages' messages), so a pause before that
// release does not pass for rest.
Settled settled(const Options& o, const std::string& what, Kept kept) {
  const auto start = std::chrono::steady_clock::now();
  const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::vector<TreeMemory> run;  // the latest samples, only the kept processes in each
  std::vector<TreeMemory> last;  // the latest samples, whatever the processes
  std::optional<std::pair<long, std::vector<TreeMemory>>> quietest;  // span, samples
  for (;;) {
    const TreeMemory now = tree_memory();
    if (o.verbose)
      std::fprintf(stderr, "%s %5.1f s: %d web %d network, private %.1f = UI %.1f + web %.1f + network %.1f MiB\n",
                   what.c_str(), since(), now.kinds[1].processes, now.kinds[2].processes, mib(now.private_kib()),
                   mib(now.kinds[0].private_kib), mib(now.kinds[1].private_kib), mib(now.kinds[2].private_kib));
    const auto keep_last = [&](std::vector<TreeMemory>& v) {
      v.push_back(now);
      if (static_cast<int>(v.size()) > o.quiet_samples) v.erase(v.begin());
    };
    keep_last(last);
    if (now.kinds[1].processes == kept.web && now.kinds[2].processes == kept.network) {
      keep_last(run);
    } else {
      run.clear();
    }
    if (static_cast<int>(run.size()) == o.quiet_samples && since() >= o.min_settle_s) {
      const auto [low, high] = std::ranges::minmax(run, {}, &TreeMemory::private_kib);
      const long span = high.private_kib() - low.private_kib();
      if (!quietest || span < quietest->first) quietest.emplace(span, run);
      if (span <= o.quiet_kib) break;
    }
    if (since() > o.settle_limit_s) break;
    pump_for(1000ms);
  }
  Settled out;
  std::vector<TreeMemory> samples = quietest ? std::move(quietest->second) : last;
  out.quiet = quietest && quietest->first <= o.quiet_kib;
  if (!quietest) {
    const TreeMemory& now = last.back();
    out.note = "NOT settled: " + std::to_string(now.kinds[1].processes) + " web and " +
               std::to_string(now.kinds[2].processes) + " network processes";
  } else if (!out.quiet) {
    out.note = "NOT quiet: " + std::to_string(quietest->first) + " KiB apart";
  }
  std::ranges::sort(samples, {}, &TreeMemory::private_kib);
  out.tree = samples[samples.size() / 2];
  out.mib = mib(out.tree.pss_kib());
  out.waited_s = since();
  return out;
}

void print_state(const std::string& what, const Settled& s) {
  const auto& [ui, web, net] = s.tree.kinds;
  std::printf("memory %-40s private %5.1f MiB = UI %.1f + %d web %.1f + %d network %.1f | PSS %5.1f = UI %.1f +"
              " web %.1f + network %.1f | USS %5.1f | UI threads %d | %s after %.0f s\n",
              what.c_str(), mib(s.tree.private_kib()), mib(ui.private_kib), web.processes, mib(web.private_kib),
              net.processes, mib(net.private_kib), s.mib, mib(ui.pss_kib), mib(web.pss_kib), mib(net.pss_kib),
              mib(s.tree.uss_kib()), ui.threads, s.quiet ? "quiet" : s.note.c_str(), s.waited_s);
}

// One session, then one session again after switching through accounts not opened before.
struct Round {
  Settled base, after;
  double private_growth() const {
    return (static_cast<double>(after.tree.private_kib()) / static_cast<double>(base.tree.private_kib()) - 1.0) *
           100.0;
  }
  double pss_growth() const { return (after.mib / base.mib - 1.0) * 100.0; }
};

AccountConfig chat_account(const ChatSite& site, std::string id) {
  AccountConfig a;
  a.id = std::move(id);
  a.name = "bench " + a.id;
  a.url = site.url("/chat/");
  return a;
}

// Selects the account and waits for its page's load event: milliseconds from the call to that event.
std::optional<double> switch_to(AppState& state, ChatSite& site, const std::string& id) {
  while (site.next_load()) {
  }
  const long long start = now_ms();
  if (auto r = run_task(accounts::select_account(state, id)); !r) {
    std::fprintf(stderr, "select_account %s: %s\n", id.c_str(), r.error().c_str());
    return std::nullopt;
  }
  std::optional<long long> loaded;
  if (!pump_until([&] { return (loaded = site.next_load()).has_value(); }, 30s)) {
    std::fprintf(stderr, "the page of %s never loaded\n", id.c_str());
    return std::nullopt;
  }
  return static_cast<double>(*loaded - start);
}

double percentile(std::vector<double> v, int p) {
  std::ranges::sort(v);
  return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(p) / 100)];
}

// The floor of a switch: what WebKitGTK itself needs to show the page, in a window of the session's
// size. Like an account, each floor account has a data folder of its own; its context is kept from one
// round to the next for the warm floor and made afresh for each round of the cold one.
struct FloorAccount {
  test::TempFolder folder;
  WebKitWebsiteDataManager* manager = nullptr;
  WebKitWebContext* context = nullptr;

  void open() {
    if (context) return;
    const std::string data = (folder.path() / "data").string(), cache = (folder.path() / "cache").string();
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    if (GTlsCertificate* cert = g_tls_certificate_new_from_file(std::getenv("TALV_TEST_TLS_CERT"), nullptr)) {
      webkit_web_context_allow_tls_certificate_for_host(context, cert, "127.0.0.2");
      g_object_unref(cert);
    }
  }
  // Its network process ends once the last view has gone too.
  void let_go() {
    if (context) g_object_unref(std::exchange(context, nullptr));
    if (manager) g_object_unref(std::exchange(manager, nullptr));
  }
};

struct FloorWindow {
  GtkWidget* window = nullptr;
  std::array<FloorAccount, 2> accounts;
};

// Milliseconds from the start (the context made first when it is not live) to the load event.
std::optional<double> floor_round(FloorWindow& floor, ChatSite& site, int round, bool warm) {
  if (!floor.window) {
    floor.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(floor.window), 894, 636);
    gtk_widget_show(floor.window);
  }
  while (site.next_load()) {
  }
  FloorAccount& account = floor.accounts[static_cast<std::size_t>(round % 2)];
  const long long start = now_ms();
  account.open();
  GtkWidget* view = webkit_web_view_new_with_context(account.context);
  gtk_container_add(GTK_CONTAINER(floor.window), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), site.url("/chat/").c_str());  // the accounts' own address
  std::optional<long long> loaded;
  const bool seen = pump_until([&] { return (loaded = site.next_load()).has_value(); }, 30s);
  gtk_widget_destroy(view);
  if (!warm) account.let_go();
  pump_for(200ms);  // a view, or a context's processes, go before the next switch is timed
  if (!seen) {
    std::fprintf(stderr, "the floor view never loaded the page\n");
    return std::nullopt;
  }
  return static_cast<double>(*loaded - start);
}

int network_processes() { return tree_memory().kinds[2].processes; }

// A session's idle context is let go this long after its last view closed (see the session views).
constexpr auto context_release = 3s;

struct Phase {
  std::vector<double> switches, floors;
  int outside = 0;  // switches that did not meet the phase's condition (warm: back too late)
};

void print_phase(const char* name, const char* how, const char* floor_how, const Phase& p) {
  std::printf("switch %s (%s) select_account -> load event: median %.0f ms, p99 %.0f ms, min %.0f, max %.0f"
              " (%zu switches)\n",
              name, how, percentile(p.switches, 50), percentile(p.switches, 99), percentile(p.switches, 0),
              percentile(p.switches, 100), p.switches.size());
  std::printf("floor %s bare WebKitGTK view, %s -> load event: median %.0f ms, p99 %.0f ms (%zu rounds)\n", name,
              floor_how, percentile(p.floors, 50), percentile(p.floors, 99), p.floors.size());
  std::printf("switch %s median %.2fx its floor (goal <= 1.2), p99 %.2fx\n", name,
              percentile(p.switches, 50) / percentile(p.floors, 50),
              percentile(p.switches, 99) / percentile(p.floors, 99));
  if (p.outside) std::printf("switch %s: %d switches missed the condition of their phase\n", name, p.outside);
}

}  // namespace

int main(int argc, char** argv) try {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if constexpr (!build::test_build) {
    std::printf("session: skipped (needs a build with TALV_TEST_BUILD=ON)\n");
    return 0;
  }
  const Options options = parse(argc, argv);
  if (!std::getenv("TALV_SOURCE_DIR")) setenv("TALV_SOURCE_DIR", TALV_BENCH_SOURCE_DIR, 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  [[maybe_unused]] auto display = test::start_display_unless_set("1920x1080x24");
  ChatSite site;
  start_chat_site(site);

  SessionState s;  // the main window, a fresh data folder and AppState
  AppState& state = *s.state;
  // The pages' calls answered as the program answers them: a call left unanswered holds its view's
  // page and web process connection in this process long after the view has closed.
  platform::set_call_admission(app::call_admission());
  platform::set_command_handler([&state](platform::Call& call) { app::route_call(state, call); });
  platform::open_command_gate();
  std::vector<AccountConfig> list{chat_account(site, "switch-a"), chat_account(site, "switch-b")};
  constexpr int rounds = 2;  // the growth measured twice, each time on accounts not opened before
  for (int i = 0; i < rounds * options.accounts; ++i) list.push_back(chat_account(site, "many-" + std::to_string(i)));
  if (!accounts::save_accounts(state, list)) throw std::runtime_error("cannot write accounts.json");

  std::printf("session benchmark: %d warm and %d cold switches, %d further accounts twice, %d repeated switches;"
              " memory read after %d samples within %ld KiB\n",
              options.switches, options.cold_switches, options.accounts, options.repeats, options.quiet_samples,
              options.quiet_kib);
  const Kept main_window{1, 1}, one_session{2, 2};
  const Settled none = settled(options, "no session", main_window);
  if (!switch_to(state, site, "switch-a")) return 1;
  const Settled one = settled(options, "one session", one_session);

  // Warm: straight back to the account just left, its context still within the release.
  const std::array<std::string, 2> ids{"switch-a", "switch-b"};
  std::map<std::string, std::chrono::steady_clock::time_point> left;
  std::string shown = "switch-a";
  const auto switch_timed = [&](const std::string& id) {
    left[shown] = std::chrono::steady_clock::now();  // its view closes during the switch
    shown = id;
    return switch_to(state, site, id);
  };
  Phase warm, cold;
  FloorWindow floor;
  if (!floor_round(floor, site, 0, true) || !floor_round(floor, site, 1, true)) return 1;  // both floors opened
  // Both accounts opened once, so the first warm switch finds a context to return to.
  if (!switch_timed("switch-b") || !switch_timed("switch-a")) return 1;
  // The switches back to back, so each comes back well within the release; then the floor's rounds.
  for (int i = 0; i < options.switches; ++i) {
    const std::string& id = ids[static_cast<std::size_t>((i + 1) % 2)];
    if (left.contains(id) && std::chrono::steady_clock::now() - left[id] > context_release - 500ms) ++warm.outside;
    auto ms = switch_timed(id);
    if (!ms) return 1;
    warm.switches.push_back(*ms);
  }
  for (int i = 0; i < options.switches; ++i) {
    auto floor_ms = floor_round(floor, site, i, true);
    if (!floor_ms) return 1;
    warm.floors.push_back(*floor_ms);
  }
  for (auto& account : floor.accounts) account.let_go();

  // Cold: back to an account only once its context and network process are gone, as they were when
  // one session alone had settled.
  const int live = one.tree.kinds[2].processes;
  for (int i = 0; i < options.cold_switches; ++i) {
    const std::string& id = ids[static_cast<std::size_t>((options.switches + i + 1) % 2)];
    const auto since = std::chrono::steady_clock::now() - left[id];
    if (since < context_release + 500ms)
      pump_for(std::chrono::duration_cast<std::chrono::milliseconds>(context_release + 500ms - since));
    if (!pump_until([&] { return network_processes() <= live; }, 10s)) ++cold.outside;
    auto ms = switch_timed(id);
    if (!ms) return 1;
    cold.switches.push_back(*ms);
    auto floor_ms = floor_round(floor, site, i, false);
    if (!floor_ms) return 1;
    cold.floors.push_back(*floor_ms);
  }
  if (floor.window) gtk_widget_destroy(floor.window);

  // Growth: from one session on one of the two through accounts each opened here for the first time.
  // Selecting the account already shown loads nothing, so the first round starts on the other.
  std::vector<Round> measured;
  int next_account = 0;
  for (int r = 0; r < rounds; ++r) {
    Round round;
    if (!switch_timed(shown == ids[0] ? ids[1] : ids[0])) return 1;
    round.base = settled(options, "round " + std::to_string(r + 1) + " base", one_session);
    for (int i = 0; i < options.accounts; ++i) {
      if (!switch_timed("many-" + std::to_string(next_account++))) return 1;
    }
    round.after = settled(options, "round " + std::to_string(r + 1) + " after", one_session);
    measured.push_back(std::move(round));
  }
  // The same two accounts again and again, each back within its context's release.
  if (!switch_timed("switch-b") || !switch_timed("switch-a")) return 1;
  const Settled repeat_base = settled(options, "repeats base", one_session);
  for (int i = 0; i < options.repeats; ++i) {
    if (!switch_timed(ids[static_cast<std::size_t>((i + 1) % 2)])) return 1;
  }
  const Settled repeat_after = settled(options, "repeats after", one_session);
  // Bare WebKitGTK views opened and closed the same way, taking turns between two contexts kept live:
  // what the UI process keeps of them is WebKit's own, whatever the program does.
  FloorWindow bare;
  if (!floor_round(bare, site, 0, true) || !floor_round(bare, site, 1, true)) return 1;
  const Kept with_bare{2, 4};  // the session shown, and the bare views' two contexts
  const Settled bare_base = settled(options, "bare views base", with_bare);
  for (int i = 0; i < options.bare_views; ++i) {
    if (!floor_round(bare, site, i, true)) return 1;
  }
  const Settled bare_after = settled(options, "bare views after", with_bare);
  for (auto& account : bare.accounts) account.let_go();
  // And each in a context and folder of its own, let go after its view, as a distinct account's is.
  const Settled fresh_base = settled(options, "fresh contexts base", one_session);
  std::vector<test::TempFolder> used;  // removed at the end, once no network process writes there
  for (int i = 0; i < options.accounts; ++i) {
    used.push_back(std::exchange(bare.accounts[static_cast<std::size_t>(i % 2)].folder, test::TempFolder()));
    if (!floor_round(bare, site, i, false)) return 1;
  }
  const Settled fresh_after = settled(options, "fresh contexts after", one_session);
  gtk_widget_destroy(bare.window);

  print_state("no session", none);
  print_state("one session", one);
  for (std::size_t r = 0; r < measured.size(); ++r) {
    const std::string round = " (round " + std::to_string(r + 1) + ")";
    print_state("one session" + round, measured[r].base);
    print_state("one after " + std::to_string(options.accounts) + " more accounts" + round, measured[r].after);
  }
  print_state("two accounts, before switches", repeat_base);
  print_state("after " + std::to_string(options.repeats) + " switches between them", repeat_after);
  print_state("bare views, before", bare_base);
  print_state("after " + std::to_string(options.bare_views) + " bare views", bare_after);
  print_state("bare views in fresh contexts, before", fresh_base);
  print_state("after " + std::to_string(options.accounts) + " in fresh contexts", fresh_after);
  print_phase("warm", "back within the 3 s context release", "context kept from its last round", warm);
  print_phase("cold", "back after the release", "fresh context", cold);
  std::printf("one session adds %.1f MB PSS over none (goal <= 60 MB), %.1f MB private\n",
              (one.mib - none.mib) * 1.048576,
              static_cast<double>(one.tree.private_kib() - none.tree.private_kib()) * 1024.0 / 1e6);
  std::printf("growth after %d accounts, PSS:", options.accounts);
  for (const auto& round : measured) std::printf(" %.1f %%", round.pss_growth());
  std::printf(" over one session (not steady: it shifts with what else maps the same libraries)\n");
  std::printf("growth after %d accounts, private:", options.accounts);
  double low = 1e9, high = -1e9;
  for (const auto& round : measured) {
    std::printf(" %.1f %%", round.private_growth());
    low = std::min(low, round.private_growth());
    high = std::max(high, round.private_growth());
  }
  std::printf(" over one session (goal <= 10 each), %.1f points apart (goal <= 3)\n", high - low);
  const auto ui_growth = [](const Settled& from, const Settled& to, int count) {
    return static_cast<double>(to.tree.kinds[0].private_kib - from.tree.kinds[0].private_kib) / count;
  };
  double per_account = 0;
  std::printf("UI process private per account visited:");
  for (const auto& round : measured) {
    const double growth = ui_growth(round.base, round.after, options.accounts);
    std::printf(" %.0f KiB", growth);
    per_account += growth / static_cast<double>(measured.size());
  }
  const double per_fresh = ui_growth(fresh_base, fresh_after, options.accounts);
  std::printf("; per bare WebKitGTK view in a context and folder of its own: %.0f KiB (%d); the account over it:"
              " %.0f KiB\n",
              per_fresh, options.accounts, per_account - per_fresh);
  const double per_switch = ui_growth(repeat_base, repeat_after, options.repeats);
  const double per_bare_view = ui_growth(bare_base, bare_after, options.bare_views);
  std::printf("UI process private per switch between two accounts: %.0f KiB (%d switches); per bare WebKitGTK view"
              " opened and closed the same way: %.0f KiB (%d views); the switch over the bare view: %.0f KiB\n",
              per_switch, options.repeats, per_bare_view, options.bare_views, per_switch - per_bare_view);
  close_all_sessions(state);
  return 0;  // the display goes with this process
} catch (const std::exception& e) {
  std::fprintf(stderr, "bench_session: %s\n", e.what());
  return 1;
}
