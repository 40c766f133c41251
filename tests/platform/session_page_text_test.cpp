// Page-sized text a session page hands WebKit for the UI process to lay out or carry: a title under
// the pointer, an option menu clicked, addresses navigated to within the document. Real pointer
// motion and clicks (XTEST, through xdotool) in a shown view; the bound is on what the UI thread
// itself ran, so a loaded machine that keeps it waiting for a CPU changes nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/accounts/session_open.hpp"
#include "platform/gtk_views.hpp"
#include "session_input.hpp"
#include "session_test_support.hpp"
#include "support/program_run.hpp"
#include "support/ui_gap_meter.hpp"

namespace talv::accounts {
namespace {

using namespace talv::testing_support;
using namespace std::chrono_literals;
using Millis = std::chrono::duration<double, std::milli>;

// Counts the emissions of a web view signal, whoever handles them.
struct Emissions {
  guint id = 0;
  gulong hook = 0;
  int count = 0;
  explicit Emissions(const char* signal) : id(g_signal_lookup(signal, WEBKIT_TYPE_WEB_VIEW)) {
    hook = g_signal_add_emission_hook(id, 0,
                                      [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
                                        ++static_cast<Emissions*>(data)->count;
                                        return TRUE;
                                      },
                                      this, nullptr);
  }
  ~Emissions() { g_signal_remove_emission_hook(id, hook); }
  Emissions(const Emissions&) = delete;
  Emissions& operator=(const Emissions&) = delete;
};

// A visible window of GTK's own popup kind (a tooltip, WebKit's option menu), if one is up.
std::string shown_popup() {
  std::string found;
  GList* all = gtk_window_list_toplevels();
  for (GList* i = all; i; i = i->next) {
    auto* window = GTK_WINDOW(i->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_window_type(window) == GTK_WINDOW_POPUP)
      found = G_OBJECT_TYPE_NAME(window);
  }
  g_list_free(all);
  return found;
}

// The view's point (x, y) on the screen.
std::pair<int, int> on_screen(platform::ViewId view, int x, int y) {
  GtkWidget* web = GTK_WIDGET(platform::web_view(view));
  GtkWidget* top = gtk_widget_get_toplevel(web);
  int in_top_x = 0, in_top_y = 0, left = 0, top_y = 0;
  gtk_widget_translate_coordinates(web, top, x, y, &in_top_x, &in_top_y);
  gdk_window_get_origin(gtk_widget_get_window(top), &left, &top_y);
  return {left + in_top_x, top_y + in_top_y};
}

// Real pointer input through the X server's XTEST extension, as a user's mouse gives it.
void pointer(platform::ViewId view, int x, int y, const std::string& then = "") {
  const auto [sx, sy] = on_screen(view, x, y);
  (void)test::shell_output("xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " " + then);
}

// The session shown in the main window, its page the fixture's, scrolled to the top.
platform::ViewId shown_view(SessionState& s, const std::string& id) {
  auto opened = run_task(open_session(*s.state, fixture_account(id, "/" + id)));
  if (!opened) throw std::runtime_error(id + ": " + opened.error());
  const auto view = platform::find_view(session_label(id))->view;
  if (!eventually(view, "document.readyState", "\"complete\"")) throw std::runtime_error(id + ": not loaded");
  s.state->active_account = id;
  if (!platform::show_view(view) || !pump_until([&] { return platform::session_view_visible(view); }, 10s))
    throw std::runtime_error(id + ": not shown");
  pump_for(300ms);
  return view;
}

// An element the page puts at the view's top left corner, 300 by 120 pixels, and a sentinel in its
// record once it is there.
std::string place(const std::string& make) {
  return "document.body.style.margin='0';var e=" + make +
         ";e.style.cssText='position:fixed;left:0;top:0;width:300px;height:120px;display:block;font-size:20px';"
         "e.id='door';document.body.appendChild(e);requestAnimationFrame(function(){finish('placed')});";
}

// How much the UI thread ran, at most, between two ticks of a 5 ms timer while `act` and what it
// caused went on for `span`.
Millis held_while(const std::function<void()>& act, std::chrono::milliseconds span) {
  test::UiGapMeter meter;
  act();
  pump_for(span);
  return meter.stop().longest_on_cpu;
}

// What WebKit still does with the text in this process (one copy of it out of its message, one
// conversion) stays under this, with the sanitizers' allocator too: 180-350 ms of the thread's own on
// a busy machine, where its page faults on fresh memory take longer. Laid out, the same texts held
// the thread for minutes.
constexpr Millis bound{600};

TEST(SessionPageText, ATitleUnderThePointerIsNeverLaidOut) {
  own_display();
  SessionState s;
  const auto view = shown_view(s, "tooltip");
  GtkWidget* web = GTK_WIDGET(platform::web_view(view));
  struct Case {
    const char* what;
    const char* title;
  };
  for (const Case& c : {Case{"a title of 1e6 units", "'中'.repeat(1e6)"}, Case{"a short title", "'联系人'"}}) {
    SCOPED_TRACE(c.what);
    pointer(view, 600, 400);
    ASSERT_EQ(run_in_page(view, "var old=document.getElementById('door');if(old)old.remove();" +
                                    place(std::string("document.createElement('div');e.title=") + c.title)),
              "placed");
    gtk_widget_set_has_tooltip(web, FALSE);
    const Millis held = held_while(
        [&] {
          // WebKit has taken the title once the view asks GTK for a tooltip; the pointer moves on
          // over the element meanwhile, as a hand does.
          int checks = 0;
          EXPECT_TRUE(pump_until(
              [&] {
                if (checks++ % 50 == 0) pointer(view, 40 + checks % 7, 40 + checks % 5);
                return gtk_widget_get_has_tooltip(web);
              },
              20s));
          pointer(view, 46, 44);
        },
        2500ms);
    EXPECT_EQ(shown_popup(), "") << "a tooltip was shown";
    EXPECT_LT(held.count(), bound.count());
  }
  close_all_sessions(*s.state);
}

TEST(SessionPageText, OptionMenusPastTheCapAreNotShownAndSmallOnesAre) {
  own_display();
  SessionState s;
  const auto view = shown_view(s, "select");
  struct Case {
    const char* what;
    int options;
    bool shown;
  };
  for (const Case& c : {Case{"a select of 20 options", 20, true}, Case{"a select of 200,000 options", 200000, false}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run_in_page(view, "var old=document.getElementById('door');if(old)old.remove();" +
                                    place("document.createElement('select');for(var i=0;i<" +
                                          std::to_string(c.options) +
                                          ";i++)e.add(new Option('第'+i+'项'));window.clicks=0;"
                                          "e.addEventListener('mousedown',function(){clicks++})")),
              "placed");
    Emissions asked("show-option-menu");
    std::string popup;
    const Millis held = held_while(
        [&] {
          pointer(view, 40, 20, "click 1");
          EXPECT_TRUE(eventually(view, "clicks", "1", 20s)) << "the page saw no click";
          if (c.shown) pump_until([&] { return !(popup = shown_popup()).empty(); }, 10s);
        },
        500ms);
    if (c.shown) {
      EXPECT_EQ(asked.count, 1);
      EXPECT_NE(popup, "") << "the small menu was not shown";
      (void)test::shell_output("xdotool key Escape");
      pump_until([&] { return shown_popup().empty(); }, 5s);
    } else {
      EXPECT_EQ(shown_popup(), "");
      EXPECT_LT(held.count(), bound.count());
    }
  }
  close_all_sessions(*s.state);
}

// The test's own scripts run inside the program's evaluation, which WebKit counts as a user
// gesture; a hostile page's loop runs in a task of its own. This body runs `code` in such a task: the
// load event of a frame of its own, which no gesture reaches.
std::string in_a_page_task(const std::string& code) {
  return "var t=document.createElement('iframe');t.src='/task';t.onload=function(){" + code + "};document.body.appendChild(t)";
}

// A loop of `step` for 1.5 s on `who` (a window), from a task of the page's own: whether the window's
// address changed, and whether a step threw.
std::string looped(const std::string& who, const std::string& step) {
  return in_a_page_task("var w=" + who + ",big='x'.repeat(1e6),n=0,thrown=0,end=Date.now()+1500,before=w.location.href;"
                        "while(Date.now()<end){try{" + step + "}catch(e){thrown++}n++}"
                        "finish([w.location.href===before?'unchanged':'changed '+w.location.href.length,thrown?'thrown':'quiet'].join())");
}

struct AddressCase {
  const char* what;
  std::string body;
  const char* outcome;
};

void expect_refused(platform::ViewId view, const std::vector<AddressCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> out;
    const Millis held = held_while([&] { out = run_in_page(view, c.body); }, 300ms);
    EXPECT_EQ(out, c.outcome);
    EXPECT_LT(held.count(), bound.count());
  }
}

platform::ViewId framed_view(SessionState& s, const std::string& id) {
  const auto view = shown_view(s, id);
  if (run_in_page(view, "var f=document.createElement('iframe');f.id='f';f.src='/frame';"
                        "f.onload=function(){finish('framed')};document.body.appendChild(f)") != "framed")
    throw std::runtime_error(id + ": the frame did not load");
  return view;
}

const char* const the_frame = "document.getElementById('f').contentWindow";

// Long addresses put by pushState and replaceState, from the top frame and from a frame: refused in
// the page's world before WebKit hands them to the UI process, the document's address unchanged;
// short ones go on as before.
TEST(SessionPageText, LongSameDocumentAddressesAreRefusedFromTheTopFrameAndFrames) {
  SessionState s;
  const auto view = framed_view(s, "addresses");
  expect_refused(view, {
      {"replaceState of 3e7, top frame", looped("window", "w.history.replaceState(null,'','?'+'q'.repeat(3e7))"),
       "unchanged,thrown"},
      {"pushState of 1e6, looped, a frame", looped(the_frame, "w.history.pushState(null,'','#'+big+n)"), "unchanged,thrown"},
  });
  // What chat clients do: short fragments and pushState at 1 KiB.
  EXPECT_EQ(run_in_page(view, "location.hash='#chat=c1';history.pushState({},'','?q='+'k'.repeat(1024));"
                              "var f=document.getElementById('f').contentWindow;f.location.hash='#a';"
                              "f.history.replaceState(null,'','#'+'b'.repeat(1024));"
                              "finish([location.search.length,f.location.hash.length].join())"),
            "1027,1025");
  close_all_sessions(*s.state);
}

// Not met with WebKitGTK 2.50: a fragment navigation made without a user gesture is carried out
// without waiting for the program's refusal (WebKit asks, but goes on), so these addresses reach the
// UI process whole. The module cannot stop them in the page's world either: `Location` cannot be
// replaced there. Made in the test's own evaluation (a gesture) they are refused.
TEST(SessionPageText, DISABLED_LongFragmentsFromThePagesOwnTasksAreRefused) {
  SessionState s;
  const auto view = framed_view(s, "fragments");
  expect_refused(view, {
      {"location.hash of 1e6, looped, top frame", looped("window", "w.location.hash=big+n"), "unchanged,quiet"},
      {"location.hash of 1e6, looped, a frame", looped(the_frame, "w.location.hash=big+n"), "unchanged,quiet"},
      {"a link to #1e6 clicked by the page, looped", looped("window", "var a=document.createElement('a');a.href='#'+big+n;a.click()"),
       "unchanged,quiet"},
  });
  close_all_sessions(*s.state);
}

}  // namespace
}  // namespace talv::accounts
