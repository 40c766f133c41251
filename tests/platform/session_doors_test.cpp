// What a session page can put on the operator's screen: a print dialog, a file chooser, the
// customer-notes bar's question, an HTTP challenge, the leave-page question, full screen. Each
// only on the operator's own click or key in the view (real X input here), one per action, never
// modal over the main window; the page's own synthetic clicks get none of them.
#include <gtest/gtest.h>

#include <gtk/gtkunixprint.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "commands/accounts/session_open.hpp"
#include "platform/gtk_views.hpp"
#include "session_input.hpp"
#include "session_test_support.hpp"
#include "support/ui_gap_meter.hpp"

namespace talv::accounts {
namespace {

using namespace talv::testing_support;
using namespace std::chrono_literals;

// Runs `code` as a script of the page itself (in its own world).
bool in_page(platform::ViewId view, const std::string& code) {
  const std::string insert = "(function(){var s=document.createElement('script');s.textContent=" +
                             nlohmann::json(code).dump() + ";document.documentElement.appendChild(s);s.remove();return 'run'})()";
  return eval(view, insert) == "\"run\"";
}

platform::ViewId open_on_screen(SessionState& s, const std::string& id, const std::string& path = "/doors") {
  auto opened = run_task(open_session(*s.state, fixture_account(id, path)));
  if (!opened) throw std::runtime_error(id + ": " + opened.error());
  const auto view = platform::find_view(session_label(id))->view;
  if (!eventually(view, "document.title", nlohmann::json(path).dump())) throw std::runtime_error(id + ": not loaded");
  if (!view_on_screen(view)) throw std::runtime_error(id + ": not on screen");
  return view;
}

struct Door {
  const char* what;
  GType shown;       // the window the door opens
  const char* code;  // the page's own code that asks for it
};

// print() and input.click() twice in one action: one window at most. Each door in a process of its
// own (ctest runs each instance alone): a view made where an earlier one was closed may miss X input.
const Door doors[] = {
    {"print", GTK_TYPE_PRINT_UNIX_DIALOG, "print();print();"},
    {"file_chooser", GTK_TYPE_FILE_CHOOSER_DIALOG,
     "var i=document.createElement('input');i.type='file';i.onclick=function(e){e.stopPropagation()};"
     "document.body.appendChild(i);i.click();setTimeout(function(){i.click()},50);"},
};

class SessionDoorOnAction : public ::testing::TestWithParam<Door> {};

TEST_P(SessionDoorOnAction, OnlyOnTheOperatorsOwnActionOnceAndNotModal) {
  own_display();
  SessionState s;
  const Door& door = GetParam();
  {
    const auto view = open_on_screen(s, std::string("door-") + door.what);
    // The page's own: at once, from a timer, and from its own synthetic click.
    {
      WindowWatch watch(door.shown);
      ASSERT_TRUE(in_page(view, std::string("window.__asked=0;document.onclick=function(){window.__asked++;") +
                                    door.code + "};" + door.code + "setTimeout(function(){" + door.code +
                                    "},10);document.body.click();"));
      ASSERT_TRUE(eventually(view, "window.__asked", "1"));
      pump_for(500ms);
      EXPECT_EQ(watch.seen.size(), 0u) << "shown with no action of the operator's (" << watch.modal << " modal)";
    }

    // The operator's click: one window, not modal, for this click only.
    ASSERT_TRUE(real_input(view));
    ASSERT_TRUE(pump_until([&] { return !shown_windows(door.shown).empty(); }, 10s));
    pump_for(500ms);
    auto shown = shown_windows(door.shown);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(gtk_window_get_modal(shown.front()));
    close_shown(door.shown);
    // Closed, the page's own attempts a while after that click still get nothing new: the click was used.
    ASSERT_TRUE(in_page(view, door.code));
    pump_for(500ms);
    EXPECT_TRUE(shown_windows(door.shown).empty());
  }
  close_all_sessions(*s.state);
}

INSTANTIATE_TEST_SUITE_P(Doors, SessionDoorOnAction, ::testing::ValuesIn(doors),
                         [](const ::testing::TestParamInfo<Door>& info) { return std::string(info.param.what); });

// The leave-page question is answered at once (leave), whatever its text, and never shown.
TEST(SessionDoors, TheLeavePageQuestionLeavesAtOnceAndItsTextIsNeverLaidOut) {
  own_display();
  SessionState s;
  const auto view = open_on_screen(s, "leave", "/leave");
  ASSERT_TRUE(in_page(view, "addEventListener('beforeunload',function(e){e.preventDefault();e.returnValue='中'.repeat(1e6);return e.returnValue})"));
  ASSERT_TRUE(real_input(view));  // WebKit asks only on a page the user has touched
  test::UiGapMeter meter;
  ASSERT_TRUE(in_page(view, "location.href='/left'"));
  EXPECT_TRUE(eventually(view, "document.title", "\"/left\"", 20s));
  EXPECT_LT(meter.stop().longest_on_cpu.count(), 200.0);
  EXPECT_TRUE(shown_windows(GTK_TYPE_MESSAGE_DIALOG).empty());
  close_all_sessions(*s.state);
}

// HTTP challenges: a frame's is declined (the frame shows the refusal's body at once); the top
// frame's is asked, its realm cut.
TEST(SessionDoors, AFramesChallengeIsCancelledTheTopFramesAskedWithItsRealmCut) {
  own_display();
  SessionState s;
  const auto view = open_on_screen(s, "challenge");
  ASSERT_TRUE(in_page(view, "window.__frames=0;for(var n=0;n<20;n++){var f=document.createElement('iframe');"
                            "f.src='/challenge?realm=60000&n='+n;f.onload=function(){window.__frames++};document.body.appendChild(f)}"));
  EXPECT_TRUE(eventually(view, "window.__frames", "20", 20s)) << *eval(view, "window.__frames");
  EXPECT_TRUE(shown_windows(GTK_TYPE_MESSAGE_DIALOG).empty());

  ASSERT_TRUE(in_page(view, "location.href='/challenge?realm=60000'"));
  ASSERT_TRUE(pump_until([] { return !shown_windows(GTK_TYPE_MESSAGE_DIALOG).empty(); }, 15s));
  auto* box = shown_windows(GTK_TYPE_MESSAGE_DIALOG).front();
  gchar* secondary = nullptr;
  g_object_get(box, "secondary-text", &secondary, nullptr);
  EXPECT_LE(std::string(secondary ? secondary : "").size(), 256u);
  g_free(secondary);
  EXPECT_FALSE(gtk_window_get_modal(box));
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(eventually(view, "document.title", "\"refused\""));
  close_all_sessions(*s.state);
}

// Full screen would take the main window: refused, even on the operator's click. Permissions stay
// refused.
TEST(SessionDoors, FullScreenAndPermissionsAreRefused) {
  own_display();
  SessionState s;
  const auto view = open_on_screen(s, "screen");
  ASSERT_TRUE(in_page(view, "window.__full='none';document.onclick=function(){"
                            "if(!document.documentElement.requestFullscreen){window.__full='refused';return}"
                            "document.documentElement.requestFullscreen().then(function(){window.__full='granted'},function(){window.__full='refused'})};"
                            "window.__note='none';Notification.requestPermission().then(function(p){window.__note=p})"));
  EXPECT_TRUE(eventually(view, "window.__note", "\"denied\""));
  ASSERT_TRUE(real_input(view));
  EXPECT_TRUE(eventually(view, "window.__full", "\"refused\""));
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(platform::web_view(view)));
  pump_for(300ms);
  EXPECT_FALSE(gdk_window_get_state(gtk_widget_get_window(top)) & GDK_WINDOW_STATE_FULLSCREEN);
  close_all_sessions(*s.state);
}

}  // namespace
}  // namespace talv::accounts
