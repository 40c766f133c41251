/*
 * Measures how long the UI thread goes between runs of a repeating GLib timeout, to catch stalls.
 * Each tick compares the time since the previous tick ended against mark. For longer gaps it
 * records the thread's CPU time, run-queue wait, time inside poll and major faults over the gap,
 * read from /proc schedstat and getrusage. The first live meter also wraps the default main
 * context's poll function to total its time in poll. stop() ends ticking and adds the span and
 * busy share.
 */
#include "support/ui_gap_meter.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include <algorithm>

namespace talv::test {

namespace {
constexpr std::size_t long_gaps_kept = 64;
// The meter whose thread's poll is timed; one at a time, on the UI thread.
UiGapMeter* timed_meter = nullptr;
}

Millis thread_cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return Millis(static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6);
}

Millis least_of_runs(const std::function<Millis()>& measure, Millis bound, int runs) {
  Millis least = measure();
  // Stops early once a run falls below bound. With bound 10 ms and runs 3, readings of 15 then 8
  // return 8 after two runs.
  for (int run = 1; run < runs && least >= bound; ++run) least = std::min(least, measure());
  return least;
}

UiGapMeter::UiGapMeter(std::chrono::milliseconds period, std::function<void()> each_tick, Millis mark)
    : each_tick_(std::move(each_tick)), mark_(mark), start_(std::chrono::steady_clock::now()), last_(start_),
      cpu_start_ms_(thread_cpu_time().count()) {
  schedstat_fd_ = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  // A meter created while another is timing poll does not install the wrapper and gets no poll
  // time.
  if (!timed_meter) {
    timed_meter = this;
    outer_poll_ = g_main_context_get_poll_func(nullptr);
    g_main_context_set_poll_func(nullptr, &UiGapMeter::timed_poll);
  }
  // This reading is the baseline for the first tick's deltas.
  last_reading_ = read();
  source_ = g_timeout_add(static_cast<guint>(period.count()), &UiGapMeter::tick_cb, this);
}

UiGapMeter::~UiGapMeter() {
  if (source_) g_source_remove(source_);
  if (timed_meter == this) {
    g_main_context_set_poll_func(nullptr, outer_poll_);
    timed_meter = nullptr;
  }
  if (schedstat_fd_ >= 0) close(schedstat_fd_);
}

gint UiGapMeter::timed_poll(GPollFD* fds, guint count, gint timeout) {
  UiGapMeter* m = timed_meter;
  const auto start = std::chrono::steady_clock::now();
  const gint got = m && m->outer_poll_ ? m->outer_poll_(fds, count, timeout) : g_poll(fds, count, timeout);
  if (m) m->in_poll_ += std::chrono::steady_clock::now() - start;
  return got;
}

// The kernel's account of this thread (nanoseconds on a CPU, then nanoseconds ready on a run queue),
// its faults, and the time it spent in poll.
UiGapMeter::Reading UiGapMeter::read() const {
  Reading r;
  r.in_poll = in_poll_;
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) == 0) r.major_faults = usage.ru_majflt;
  char text[96] = {};
  // pread at offset 0 rereads the open file each time, and the size leaves room for the
  // terminating nul.
  const ssize_t n = schedstat_fd_ >= 0 ? pread(schedstat_fd_, text, sizeof text - 1, 0) : -1;
  // Without schedstat, CPU time comes from the thread clock and waiting keeps its default.
  if (n <= 0) {
    r.on_cpu = thread_cpu_time();
    return r;
  }
  char* rest = nullptr;
  r.on_cpu = Millis(static_cast<double>(std::strtoull(text, &rest, 10)) / 1e6);
  r.waiting = Millis(static_cast<double>(std::strtoull(rest, nullptr, 10)) / 1e6);
  return r;
}

void UiGapMeter::note(std::chrono::steady_clock::time_point now) {
  const Millis gap = now - last_;
  figures_.longest = std::max(figures_.longest, gap);
  const Reading r = read();
  figures_.longest_on_cpu = std::max(figures_.longest_on_cpu, r.on_cpu - last_reading_.on_cpu);
  if (gap <= mark_) return;
  const UiGap seen{Millis(last_ - start_), gap, r.on_cpu - last_reading_.on_cpu, r.waiting - last_reading_.waiting,
                   r.in_poll - last_reading_.in_poll, r.major_faults - last_reading_.major_faults};
  if (figures_.long_gaps.size() < long_gaps_kept) figures_.long_gaps.push_back(seen);
  // With >=, the later of two equal-length gaps is kept.
  if (seen.length >= figures_.longest_gap.length) figures_.longest_gap = seen;
  if (on_long_gap) on_long_gap(seen);
}

gboolean UiGapMeter::tick_cb(gpointer data) {
  auto* m = static_cast<UiGapMeter*>(data);
  m->note(std::chrono::steady_clock::now());
  if (m->each_tick_) m->each_tick_();
  // Restarted after each_tick_, so the callback's own cost does not count toward the next gap.
  m->last_ = std::chrono::steady_clock::now();
  m->last_reading_ = m->read();
  return G_SOURCE_CONTINUE;
}

const UiGapFigures& UiGapMeter::stop() {
  if (!source_) return figures_;
  g_source_remove(source_);
  source_ = 0;
  const auto now = std::chrono::steady_clock::now();
  // Counts the final partial gap up to now.
  note(now);
  figures_.span = now - start_;
  const double span_ms = figures_.span.count();
  // Thread CPU over the wall span: 250 ms of CPU in a 1000 ms span gives 25.
  figures_.busy_percent = span_ms > 0 ? 100.0 * (thread_cpu_time().count() - cpu_start_ms_) / span_ms : 0;
  return figures_;
}

}  // namespace talv::test
