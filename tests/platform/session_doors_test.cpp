// What a session page can put on the operator's screen: a print dialog, a file chooser, the
// customer-notes bar's question, an HTTP challenge, the leave-page question, full screen, a context
// menu. Each only on the operator's own click or key in the view (real X input here), one per
// action, never modal over the main window; the page's own synthetic events get none of them.
#include <gtest/gtest.h>

#include <gtk/gtkunixprint.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
      EXPECT_EQ(watch.seen, 0) << "shown with no action of the operator's (" << watch.modal << " modal)";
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

// A context menu on screen (WebKit's is a GtkMenu in a popup window of its own) and the text of its
// items as shown.
struct ShownMenu {
  GtkMenuShell* menu;
  std::vector<std::string> items;
};

void label_texts(GtkWidget* widget, std::string& out) {
  if (GTK_IS_LABEL(widget)) out += gtk_label_get_text(GTK_LABEL(widget));
  if (GTK_IS_CONTAINER(widget))
    gtk_container_foreach(GTK_CONTAINER(widget), [](GtkWidget* w, gpointer data) { label_texts(w, *static_cast<std::string*>(data)); }, &out);
}

std::vector<ShownMenu> shown_menus() {
  std::vector<ShownMenu> out;
  for (GtkWindow* w : shown_windows(GTK_TYPE_WINDOW)) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (!GTK_IS_MENU(child) || !gtk_widget_get_mapped(child)) continue;
    ShownMenu shown{GTK_MENU_SHELL(child), {}};
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next) {
      std::string text;
      if (gtk_widget_get_visible(GTK_WIDGET(i->data))) label_texts(GTK_WIDGET(i->data), text);
      if (!text.empty()) shown.items.push_back(text);
    }
    g_list_free(items);
    out.push_back(std::move(shown));
  }
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : " | ") + i;
  return out;
}

// The operator's right click on a link or an image gets WebKit's menu without what would open a
// window the session never has, nor the inspector (its setting on here, so that it would be offered);
// the page's own contextmenu events get no menu at all, before and after the operator's clicks.
TEST(SessionDoors, TheContextMenuIsWebKitsLessItsNewWindowsAndOnlyOnTheOperatorsRightClick) {
  own_display();
  SessionState s;
  const auto view = open_on_screen(s, "menu");
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(platform::web_view(view)), TRUE);
  ASSERT_TRUE(in_page(view, "document.body.style.margin='0';var place='position:fixed;left:0;width:200px;height:80px;display:block;';"
                            "var a=document.createElement('a');a.href='/elsewhere';a.textContent='link';a.style.cssText=place+'top:0';"
                            "var i=new Image();i.style.cssText=place+'top:120px';i.src='data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB"
                            "CAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';document.body.append(a,i);"
                            "window.__asked=0;addEventListener('contextmenu',function(){window.__asked++},true);"
                            "window.__ask=function(){[a,i].forEach(function(e){var r=e.getBoundingClientRect();"
                            "e.dispatchEvent(new MouseEvent('contextmenu',{bubbles:true,cancelable:true,button:2,"
                            "clientX:r.left+30,clientY:r.top+30}))})}"));
  ASSERT_TRUE(eventually(view, "document.images[0].naturalWidth", "1"));

  auto page_asks = [&](const char* when, int asked) {
    ASSERT_TRUE(in_page(view, "__ask()"));
    ASSERT_TRUE(eventually(view, "window.__asked", std::to_string(asked)));
    pump_for(500ms);
    const auto menus = shown_menus();
    EXPECT_TRUE(menus.empty()) << "a menu on the page's own event, " << when << ": " << joined(menus.front().items);
  };
  page_asks("before any action of the operator's", 2);

  struct Target {
    const char* what;
    int y;
    const char* kept;     // WebKit's own item for it, still offered
    const char* removed;  // and its new window, not
  };
  const Target targets[] = {
      {"link", 30, "Copy Link Location", "Open Link in New Window"},
      {"image", 150, "Copy Image", "Open Image in New Window"},
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target.what);
    ASSERT_TRUE(real_click_at(view, 30, target.y, 3));
    ASSERT_TRUE(pump_until([] { return !shown_menus().empty(); }, 10s)) << "no menu on the operator's right click";
    const auto menus = shown_menus();
    ASSERT_EQ(menus.size(), 1u);
    const auto& items = menus.front().items;
    auto has = [&](const std::string& text) { return std::find(items.begin(), items.end(), text) != items.end(); };
    EXPECT_TRUE(has(target.kept)) << joined(items);
    EXPECT_FALSE(has(target.removed)) << joined(items);
    EXPECT_FALSE(has("Inspect Element")) << joined(items);
    gtk_menu_shell_cancel(menus.front().menu);
    ASSERT_TRUE(pump_until([] { return shown_menus().empty(); }));
  }
  page_asks("after the operator's right clicks", 6);
  close_all_sessions(*s.state);
}

}  // namespace
}  // namespace talv::accounts
