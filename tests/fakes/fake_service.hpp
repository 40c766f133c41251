#pragma once
// The fake talvenor service and public endpoints (tests/fakes/service/fake_service.py) for C++ tests.
//
//   auto svc = talv::fakes::start_fake_service({"user@example.com:secret"});
//   setenv("TALV_TEST_ENDPOINTS", svc.endpoints_file.c_str(), 1);   // test builds read it per request
//   ... svc.url("/echo?format=json"), svc.requests(), svc.mails(), svc.set_overrides(json) ...
//   svc.child.stop();   // also in the destructor
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/program_run.hpp"

namespace talv::fakes {

struct FakeService {
  test::TempFolder folder;  // declared before child, so the peer stops before its folder goes
  test::ChildProcess child;
  std::filesystem::path dir;
  std::uint16_t https_port = 0, https2_port = 0, http_port = 0;
  std::string endpoints_file;
  std::string ca_file;


  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(https_port) + path; }
  std::string url2(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(https2_port) + path; }
  std::string plain_url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http_port) + path; }

  static std::vector<nlohmann::json> read_lines(const std::filesystem::path& p) {
    std::vector<nlohmann::json> out;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<nlohmann::json> requests() const { return read_lines(dir / "requests.jsonl"); }
  std::vector<nlohmann::json> mails() const { return read_lines(dir / "mails.jsonl"); }
  void clear_requests() const { std::filesystem::remove(dir / "requests.jsonl"); }
  // Canned replies by path; see fake_service.py. Replaces all earlier overrides.
  void set_overrides(const nlohmann::json& overrides) const {
    std::ofstream(dir / "overrides.json.tmp") << overrides.dump();
    std::filesystem::rename(dir / "overrides.json.tmp", dir / "overrides.json");
  }
  // Writes an endpoints file like endpoints.env with some keys replaced; returns its path.
  std::string endpoints_with(const std::vector<std::pair<std::string, std::string>>& changes) const {
    std::ifstream in(endpoints_file);
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
      auto key = line.substr(0, line.find('='));
      bool replaced = false;
      for (auto& [k, v] : changes)
        if (k == key) replaced = true;
      if (!replaced) out << line << "\n";
    }
    for (auto& [k, v] : changes) out << k << "=" << v << "\n";
    static int n = 0;
    auto path = dir / ("endpoints-" + std::to_string(++n) + ".env");
    std::ofstream(path) << out.str();
    return path.string();
  }
};

inline FakeService start_fake_service(const std::vector<std::string>& users = {}) {
  FakeService s;
  s.dir = s.folder.path();
  std::vector<std::string> argv = {test::python(), test::source_dir() + "/tests/fakes/service/fake_service.py", s.dir.string()};
  for (auto& u : users) {
    argv.push_back("--user");
    argv.push_back(u);
  }
  s.child = test::spawn_with_output(argv);
  auto ports = test::read_line(s.child, std::chrono::seconds(60));
  if (!ports) throw std::runtime_error("fake service did not start: " + ports.error());
  std::istringstream line(*ports);
  std::string tag;
  line >> tag >> s.https_port >> s.https2_port >> s.http_port;
  if (tag != "PORTS") throw std::runtime_error("fake service did not start");
  s.endpoints_file = (s.dir / "endpoints.env").string();
  s.ca_file = (s.dir / "ca.pem").string();
  return s;
}

}  // namespace talv::fakes
