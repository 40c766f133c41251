#pragma once
// How the UI thread fares while something runs: a GLib timer on the thread's default main context
// records the longest gap between its ticks and the most the thread ran within one, and the thread's own CPU time over the span gives its
// busy share. Made, read and destroyed on the UI thread.
#include <glib.h>

#include <chrono>
#include <functional>
#include <vector>

namespace talv::test {

using Millis = std::chrono::duration<double, std::milli>;

// A gap longer than the meter's mark: when it began, counted from the meter's start, and how long.
// Of that: how long the thread ran (its own work, a source that took long), how long it was ready
// but waited for a CPU (the machine's other processes), and how long it spent in the main loop's
// poll (a wait for a CPU once poll woke it counts in both). What is left it was blocked elsewhere (a
// lock, a wait for another process, a page fault); major_faults counts the faults that read from disk.
struct UiGap {
  Millis began;
  Millis length;
  Millis on_cpu;
  Millis waiting_for_cpu;
  Millis in_poll;
  long major_faults = 0;
};

struct UiGapFigures {
  Millis longest{};
  // The most the thread itself ran between two ticks: the work of our code (or WebKit's on our
  // thread) that held it, whatever the machine's other processes did meanwhile. What tests bound.
  Millis longest_on_cpu{};
  Millis span{};
  double busy_percent = 0;
  std::vector<UiGap> long_gaps;  // in order, at most 64
  UiGap longest_gap{};           // the longest, when it was over the mark
};

class UiGapMeter {
 public:
  // each_tick runs at every tick on the UI thread; the time it takes is not counted as a gap.
  explicit UiGapMeter(std::chrono::milliseconds period = std::chrono::milliseconds(5),
                      std::function<void()> each_tick = {}, Millis mark = Millis(50));
  ~UiGapMeter();
  UiGapMeter(const UiGapMeter&) = delete;
  UiGapMeter& operator=(const UiGapMeter&) = delete;

  // Takes a last reading (the gap up to now counts) and stops the timer; the figures stay readable.
  const UiGapFigures& stop();
  const UiGapFigures& figures() const { return figures_; }

  // Told of each gap over the mark as the meter sees it, on the UI thread (for traces).
  std::function<void(const UiGap&)> on_long_gap;

 private:
  static gboolean tick_cb(gpointer data);
  struct Reading {
    Millis on_cpu, waiting, in_poll;
    long major_faults = 0;
  };
  void note(std::chrono::steady_clock::time_point now);
  Reading read() const;
  static gint timed_poll(GPollFD* fds, guint count, gint timeout);

  std::function<void()> each_tick_;
  Millis mark_;
  std::chrono::steady_clock::time_point start_, last_;
  double cpu_start_ms_ = 0;
  Reading last_reading_;
  int schedstat_fd_ = -1;
  Millis in_poll_{};
  GPollFunc outer_poll_ = nullptr;
  guint source_ = 0;
  UiGapFigures figures_;
};

// The least of up to `runs` figures of `measure`, stopping at the first under `bound`. In a virtual
// machine the thread's own time also takes in stalls of the host that the guest cannot see (a
// whole run of the CI machine counted 8 times the figure of a quiet one for the same work, and once
// a single stretch of 127 ms where 1 ms is usual); they do not come back on the next run, while
// work of ours or of WebKit's on the thread costs the same each time.
Millis least_of_runs(const std::function<Millis()>& measure, Millis bound, int runs = 3);

// The CPU time of the calling thread so far.
Millis thread_cpu_time();

}  // namespace talv::test
