#include "support/ui_gap_meter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include <algorithm>

namespace talv::test {

namespace {
constexpr std::size_t long_gaps_kept = 64;
}

Millis thread_cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return Millis(static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6);
}

UiGapMeter::UiGapMeter(std::chrono::milliseconds period, std::function<void()> each_tick, Millis mark)
    : each_tick_(std::move(each_tick)), mark_(mark), start_(std::chrono::steady_clock::now()), last_(start_),
      cpu_start_ms_(thread_cpu_time().count()) {
  schedstat_fd_ = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  read_scheduling(last_cpu_, last_wait_);
  source_ = g_timeout_add(static_cast<guint>(period.count()), &UiGapMeter::tick_cb, this);
}

UiGapMeter::~UiGapMeter() {
  if (source_) g_source_remove(source_);
  if (schedstat_fd_ >= 0) close(schedstat_fd_);
}

// The kernel's account of this thread: nanoseconds on a CPU, then nanoseconds ready on a run queue.
void UiGapMeter::read_scheduling(Millis& on_cpu, Millis& waiting) const {
  char text[96] = {};
  const ssize_t n = schedstat_fd_ >= 0 ? pread(schedstat_fd_, text, sizeof text - 1, 0) : -1;
  if (n <= 0) {
    on_cpu = thread_cpu_time();
    return;
  }
  char* rest = nullptr;
  on_cpu = Millis(static_cast<double>(std::strtoull(text, &rest, 10)) / 1e6);
  waiting = Millis(static_cast<double>(std::strtoull(rest, nullptr, 10)) / 1e6);
}

void UiGapMeter::note(std::chrono::steady_clock::time_point now) {
  const Millis gap = now - last_;
  Millis cpu{}, wait{};
  read_scheduling(cpu, wait);
  figures_.longest = std::max(figures_.longest, gap);
  if (gap <= mark_) return;
  const UiGap seen{Millis(last_ - start_), gap, cpu - last_cpu_, wait - last_wait_};
  if (figures_.long_gaps.size() < long_gaps_kept) figures_.long_gaps.push_back(seen);
  if (on_long_gap) on_long_gap(seen);
}

gboolean UiGapMeter::tick_cb(gpointer data) {
  auto* m = static_cast<UiGapMeter*>(data);
  m->note(std::chrono::steady_clock::now());
  if (m->each_tick_) m->each_tick_();
  m->last_ = std::chrono::steady_clock::now();
  m->read_scheduling(m->last_cpu_, m->last_wait_);
  return G_SOURCE_CONTINUE;
}

const UiGapFigures& UiGapMeter::stop() {
  if (!source_) return figures_;
  g_source_remove(source_);
  source_ = 0;
  const auto now = std::chrono::steady_clock::now();
  note(now);
  figures_.span = now - start_;
  const double span_ms = figures_.span.count();
  figures_.busy_percent = span_ms > 0 ? 100.0 * (thread_cpu_time().count() - cpu_start_ms_) / span_ms : 0;
  return figures_;
}

}  // namespace talv::test
