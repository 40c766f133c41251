// A session page's own dialogs, from any of its frames: answered without asking (alert nothing,
// confirm yes, prompt as cancelled) in the page's web process, so no text of theirs reaches the UI
// thread, however long.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/accounts/session_open.hpp"
#include "platform/gtk_views.hpp"
#include "session_input.hpp"
#include "session_test_support.hpp"
#include "support/loopback_page_server.hpp"
#include "support/ui_gap_meter.hpp"

namespace talv::accounts {
namespace {

using namespace talv::testing_support;
using namespace std::chrono_literals;
using Millis = std::chrono::duration<double, std::milli>;

// A page of another origin that runs the code in its address's fragment and posts its value to its
// parent.
constexpr const char* frame_runner = "<script>var w=window;parent.postMessage(String(eval(decodeURIComponent(location.hash.slice(1)))),'*')</script>";

platform::ViewId open_view(SessionState& s, const std::string& id) {
  auto opened = run_task(open_session(*s.state, fixture_account(id, "/dialogs")));
  if (!opened) throw std::runtime_error(id + ": " + opened.error());
  const auto view = platform::find_view(session_label(id))->view;
  if (!eventually(view, "document.title", "\"/dialogs\"")) throw std::runtime_error(id + ": the page did not load");
  // A frame that has loaded its page, and the alert of another taken while it was still blank.
  const auto made = run_in_page(view,
                                "var f=document.createElement('iframe');f.id='loaded';f.src='/frame';"
                                "var g=document.createElement('iframe');g.id='early';g.src='/frame';"
                                "document.body.append(f,g);window.earlyAlert=g.contentWindow.alert;var n=0;"
                                "f.onload=g.onload=function(){if(++n==2)finish('loaded')}");
  if (made != "loaded") throw std::runtime_error(id + ": the frames did not load");
  return view;
}

// Where a dialog is called from, by a script of the top page: each gives `w`, the window whose
// functions are called. The frames are made and used in the same task but the first two.
struct Caller {
  const char* what;
  const char* setup;
};
const Caller callers[] = {
    {"the top frame", "var w=window;"},
    {"a same-origin frame that has loaded", "var w=document.getElementById('loaded').contentWindow;"},
    {"an alert taken while its frame was blank, called after it loaded",
     "var c=document.getElementById('early').contentWindow;"
     "var w={alert:function(t){return window.earlyAlert.call(c,t)},confirm:c.confirm.bind(c),prompt:c.prompt.bind(c)};"},
    {"a same-origin frame made in this task",
     "var f=document.createElement('iframe');f.src='/frame';document.body.appendChild(f);var w=f.contentWindow;"},
    {"an about:blank frame", "var f=document.createElement('iframe');document.body.appendChild(f);var w=f.contentWindow;"},
    {"a srcdoc frame",
     "var f=document.createElement('iframe');f.srcdoc='<p>x';document.body.appendChild(f);var w=f.contentWindow;"},
    {"functions of a frame taken before it loaded",
     "var f=document.createElement('iframe');f.src='/frame';document.body.appendChild(f);"
     "var c=f.contentWindow,a=c.alert,k=c.confirm,p=c.prompt;"
     "var w={alert:function(t){return a.call(c,t)},confirm:function(t){return k.call(c,t)},"
     "prompt:function(t,d){return p.call(c,t,d)}};"},
};

// The body for the top page: calls `code` from the caller's window and finishes with its value.
std::string from_caller(const Caller& c, const std::string& code) { return std::string(c.setup) + "finish(" + code + ");"; }

// The body for the top page: a new frame of its own origin runs `code` by its own script and
// posts its value; `url` is a page of another origin that does the same, or empty for a data: frame.
std::string from_frame_script(const std::string& url, const std::string& code) {
  const std::string encoded = "encodeURIComponent(" + nlohmann::json(code).dump() + ")";
  const std::string src = url.empty() ? "'data:text/html,'+encodeURIComponent(" + nlohmann::json(frame_runner).dump() +
                                            ")+'#'+" + encoded
                                      : nlohmann::json(url).dump() + "+'#'+" + encoded;
  return "addEventListener('message',function(m){finish(m.data)},{once:true});"
         "var f=document.createElement('iframe');f.src=" + src + ";document.body.appendChild(f);";
}

struct Door {
  std::string what;
  std::function<std::string(const std::string& code)> body;
};

std::vector<Door> doors(const test::LoopbackPageServer& other_origin) {
  std::vector<Door> out;
  for (const auto& c : callers) {
    out.push_back({c.what, [c](const std::string& code) { return from_caller(c, code); }});
  }
  const std::string other = other_origin.url();
  out.push_back({"a frame of another origin, by its own script", [other](const std::string& code) { return from_frame_script(other, code); }});
  out.push_back({"a data: frame, by its own script", [](const std::string& code) { return from_frame_script("", code); }});
  return out;
}

TEST(SessionDialogs, AnsweredWithoutAskingFromEveryFrame) {
  SessionState s;
  test::LoopbackPageServer other(frame_runner);
  const auto view = open_view(s, "answers");
  for (const auto& door : doors(other)) {
    SCOPED_TRACE(door.what);
    EXPECT_EQ(run_in_page(view,
                          door.body("[w.alert('已保存'),w.confirm('删除？'),w.prompt('标签文本：'),"
                                    "w.prompt('标签文本：','默认')].map(String).join()"),
                          10s),
              "undefined,true,null,null");
  }
  close_all_sessions(*s.state);
}

// How many dialogs of any view reached the program (WebKit's script-dialog signal), whoever answered.
struct DialogsSeen {
  guint hook = 0;
  int count = 0;
  DialogsSeen() {
    hook = g_signal_add_emission_hook(g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW), 0,
                                      [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
                                        ++static_cast<DialogsSeen*>(data)->count;
                                        return TRUE;
                                      },
                                      this, nullptr);
  }
  ~DialogsSeen() { g_signal_remove_emission_hook(g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW), hook); }
  DialogsSeen(const DialogsSeen&) = delete;
  DialogsSeen& operator=(const DialogsSeen&) = delete;
};

// Hostile texts a page hands its dialogs: one long prompt or confirm, or an alert of 20 M characters
// called for a second and a half on end. None reaches the program, and none costs the UI thread
// much more of its own time than the same loop with a short text. The bound is on what the thread
// itself ran, so a loaded machine that keeps it waiting for a CPU changes nothing; a case over it
// is measured again, since a text that crossed would cost the thread as much every time.
TEST(SessionDialogs, HugeTextsFromAnyFrameNeverReachTheUIThread) {
  SessionState s;
  test::LoopbackPageServer other(frame_runner);
  const auto view = open_view(s, "hostile");
  auto busiest = [&](const std::string& body) {
    DialogsSeen seen;
    test::UiGapMeter meter;
    const auto out = run_in_page(view, body);
    const Millis held = meter.stop().longest_on_cpu;
    EXPECT_TRUE(out) << body.substr(0, 300);
    EXPECT_EQ(seen.count, 0) << "dialogs that reached the program";
    return held;
  };
  auto looping = [](const std::string& text) {
    return "(function(){var t=" + text + ",n=0,end=Date.now()+1500;while(Date.now()<end){w.alert(t);n++}return n})()";
  };
  const auto all = doors(other);
  // The reference: the same loop with a short text, from the top frame.
  const Millis reference = busiest(all.front().body(looping("'x'")));
  const Millis bound = std::max(Millis(100), 4 * reference);
  std::vector<std::pair<std::string, std::string>> cases;
  for (const auto& door : all)
    cases.emplace_back("alert of 2e7 looped from " + door.what, door.body(looping("'中'.repeat(2e7)")));
  // The prompts last: one left waiting on a dialog would hold every later case of the page.
  cases.emplace_back("confirm of 2e7", all.front().body("confirm('中'.repeat(2e7))"));
  cases.emplace_back("prompt of 1e6", all.front().body("prompt('x'.repeat(1e6))"));
  cases.emplace_back("prompt of 2e7 with a default text of 2e7", all.front().body("prompt('中'.repeat(2e7), 'x'.repeat(2e7))"));
  for (const auto& [what, body] : cases) {
    SCOPED_TRACE(what);
    const Millis held = test::least_of_runs([&] { return busiest(body); }, bound);
    EXPECT_LT(held.count(), bound.count()) << "reference " << reference.count() << " ms of the thread's own";
  }
  close_all_sessions(*s.state);
}


// The first visible question box of the program, if one is up.
GtkMessageDialog* shown_question() {
  GtkMessageDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* i = all; i; i = i->next)
    if (GTK_IS_MESSAGE_DIALOG(i->data) && gtk_widget_get_visible(GTK_WIDGET(i->data))) found = GTK_MESSAGE_DIALOG(i->data);
  g_list_free(all);
  return found;
}

GtkEntry* entry_of(GtkMessageDialog* box) {
  GtkEntry* entry = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(box)));
  for (GList* i = children; i; i = i->next)
    if (GTK_IS_ENTRY(i->data)) entry = GTK_ENTRY(i->data);
  g_list_free(children);
  return entry;
}

std::string text_of(GtkMessageDialog* box) {
  gchar* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// The customer-notes bar runs in the program's own world: its tag question is asked by the program
// (its texts cut), while the page's own prompt in the same view is still answered without asking.
TEST(SessionDialogs, TheCustomerNotesBarsTagQuestionIsAskedWhileThePagesOwnIsNot) {
  own_display();
  ASSERT_TRUE(platform::page_dialogs_answered_in_web_process());
  SessionState s;
  auto account = fixture_account("notes", "/notes");
  account.platform = "whatsapp_crm";
  ASSERT_TRUE(run_task(open_session(*s.state, account)));
  const auto view = platform::find_view(session_label("notes"))->view;
  ASSERT_TRUE(eventually(view, "document.title", "\"/notes\""));
  ASSERT_EQ(run_in_page(view, "location.hash='#chat=c1';var app=document.createElement('div');app.id='app';"
                              "var panel=document.createElement('div');"
                              "panel.setAttribute('data-testid','conversation-panel-wrapper');"
                              "panel.appendChild(document.createElement('header'));app.appendChild(panel);"
                              "document.body.appendChild(app);finish('made')"),
            "made");
  ASSERT_TRUE(eventually(view, "!!document.getElementById('talvenor-crm-add-tag')", "true", 20s));

  EXPECT_EQ(run_in_page(view, "finish(String(prompt('标签文本：')))", 10s), "null");
  EXPECT_EQ(shown_question(), nullptr);
  // The page's own clicks on our button ask nothing, however many.
  ASSERT_EQ(eval(view, "for(var i=0;i<12;i++)document.getElementById('talvenor-crm-add-tag').click();'ok'"), "\"ok\"");
  pump_for(500ms);
  EXPECT_EQ(shown_question(), nullptr);
  ASSERT_TRUE(view_on_screen(view));
  auto centre = [&](const char* axis) {
    auto v = eval(view, std::string("(function(){var r=document.getElementById('talvenor-crm-add-tag').getBoundingClientRect();"
                                    "return Math.round(r.") + axis + ")})()");
    return v ? std::stoi(*v) : -1;
  };

  const auto tags = "document.getElementById('talvenor-crm-tags').textContent";
  struct Answer {
    const char* what;
    const char* typed;
    gint response;
    const char* tags_after;
  };
  for (const Answer& a : {Answer{"given", "金牌客户", GTK_RESPONSE_OK, "\"金牌客户\""},
                          Answer{"cancelled", "不要", GTK_RESPONSE_CANCEL, "\"金牌客户\""}}) {
    SCOPED_TRACE(a.what);
    // The operator's own click on the button.
    ASSERT_TRUE(real_input_at(view, centre("left+r.width/2"), centre("top+r.height/2")));
    GtkMessageDialog* box = nullptr;
    ASSERT_TRUE(pump_until([&] { return (box = shown_question()) != nullptr; }, 10s));
    EXPECT_EQ(text_of(box), "标签文本：");
    EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(box)));
    GtkEntry* entry = entry_of(box);
    ASSERT_NE(entry, nullptr);
    gtk_entry_set_text(entry, a.typed);
    gtk_dialog_response(GTK_DIALOG(box), a.response);
    EXPECT_TRUE(eventually(view, tags, a.tags_after));
  }

  // A long default text from our world is cut before GTK lays it out (asked on a click of the operator's).
  ASSERT_TRUE(eval_ours(view, "(function(){var b=document.createElement('button');"
                              "b.style.cssText='position:fixed;left:0;top:0;width:120px;height:120px;z-index:2147483647';"
                              "b.addEventListener('click',function(e){if(e.isTrusted)prompt('x'.repeat(1e6),'y'.repeat(1e6))});"
                              "document.body.appendChild(b);return 'ok'})()"));
  ASSERT_TRUE(real_input(view));
  GtkMessageDialog* box = nullptr;
  ASSERT_TRUE(pump_until([&] { return (box = shown_question()) != nullptr; }, 10s));
  EXPECT_LE(text_of(box).size(), 3 * platform::dialog_text_cap_units);
  ASSERT_NE(entry_of(box), nullptr);
  EXPECT_LE(std::string(gtk_entry_get_text(entry_of(box))).size(), 3 * platform::dialog_text_cap_units);
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  close_all_sessions(*s.state);
}

}  // namespace
}  // namespace talv::accounts
