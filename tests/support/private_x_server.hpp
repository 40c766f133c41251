#pragma once
// An X server of the test's own (Xvfb), which it can take away under a running program.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"

namespace talv::test {

struct PrivateXServer {
  std::unique_ptr<ProgramRun> server;
  std::string display;  // empty when none could be started

  // The server picks its display number itself and writes it back (-displayfd): a number chosen
  // here from the files in /tmp could be taken by another test starting at the same moment, and
  // servers killed under a test leave their files behind.
  PrivateXServer() {
    using namespace std::chrono_literals;
    TempFolder folder;
    const auto number_file = folder.path() / "display";
    const int fd = ::open(number_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    auto run = std::make_unique<ProgramRun>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{"-displayfd", std::to_string(fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
        std::map<std::string, std::string>{});
    ::close(fd);
    std::string number;
    wait_for([&] {
      number = read_number(number_file);
      return !number.empty() || !run->running();
    }, 10s);
    if (number.empty() || !run->running()) return;
    server = std::move(run);
    display = ":" + number;
  }

 private:
  static std::string read_number(const std::filesystem::path& file) {
    std::string text = read_text_file(file), digits;
    if (text.empty() || text.back() != '\n') return "";  // written whole, with its newline, once ready
    for (char c : text)
      if (c >= '0' && c <= '9') digits += c;
    return digits;
  }
};

}  // namespace talv::test
