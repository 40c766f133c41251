/*
 * Admits a session download only when its view has an operator action to take, then tracks it in
 * one process-wide table until WebKit reports it finished. Choosing a destination picks an unused
 * name in the download folder. A shared timer cancels any download whose bytes break the
 * per-action budget or would eat into the disk's free-space margin. A failed download whose file
 * was made has it removed, and the response policy ignores file-saving responses that no pending
 * action covers.
 */
#include "platform/session_downloads.hpp"

#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <sys/statvfs.h>

#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/download_names.hpp"
#include "platform/session_doors.hpp"
#include "platform/user_action.hpp"

namespace talv::platform {
namespace {

// Bytes and free space are looked at on a timer, never per received chunk: WebKit reports each
// chunk to the UI thread, and a handler there would run for every one of them.
constexpr guint watch_interval_ms = 200;

// stopped_by_us makes watch_cb skip a download already cancelled, so it is cancelled only once.
struct Running {
  std::string destination;     // empty until decided
  bool created = false;        // WebKit has made the file
  bool stopped_by_us = false;  // cancelled for a bound: the partial file goes
};

// Every download handler gets this table's address as user data, which lets finished_cb disconnect
// all of them at once; watch is 0 while no timer runs.
struct Downloads {
  DownloadLimits limits;
  std::unordered_map<WebKitDownload*, Running> running;  // each holds a reference
  std::set<std::string> destinations;                    // names given to running downloads
  guint watch = 0;
};

Downloads& downloads() {
  static Downloads d;
  return d;
}

// Space an unprivileged writer may use; a failing statvfs reports 0, so fits then refuses unless
// the margin and the asked amount are both zero.
std::uint64_t free_bytes(const std::string& path) {
  struct statvfs fs {};
  if (statvfs(path.c_str(), &fs) != 0) return 0;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::string folder_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// Whether `more` bytes still fit: under the action's budget and above the disk's margin.
bool fits(const Running& r, std::uint64_t received, std::uint64_t more) {
  const auto& limits = downloads().limits;
  if (received + more > limits.bytes_per_action) return false;
  if (r.destination.empty()) return true;
  const std::uint64_t free = free_bytes(folder_of(r.destination));
  return free >= limits.free_space_margin && free - limits.free_space_margin >= more;
}

void stop(WebKitDownload* download, Running& r) {
  r.stopped_by_us = true;
  webkit_download_cancel(download);
}

// Offenders are collected before cancelling, so a cancel that leads to finished_cb erasing entries
// cannot break the loop; the second find skips any erased meanwhile. An empty table removes the
// timer and clears watch for the next download.
gboolean watch_cb(gpointer) {
  auto& d = downloads();
  std::vector<WebKitDownload*> over;
  for (auto& [download, r] : d.running) {
    if (r.stopped_by_us) continue;
    if (!fits(r, webkit_download_get_received_data_length(download), 0)) over.push_back(download);
  }
  for (auto* download : over)
    if (auto it = d.running.find(download); it != d.running.end()) stop(download, it->second);
  if (d.running.empty()) {
    d.watch = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

Running* running_of(WebKitDownload* download) {
  auto& running = downloads().running;
  auto it = running.find(download);
  return it == running.end() ? nullptr : &it->second;
}

// Always returns TRUE, claiming the decision. Failing to make the folder, finding no free name, or
// an announced length over a bound each cancel before any destination is set.
gboolean decide_destination_cb(WebKitDownload* download, gchar* suggested, gpointer) {
  Running* r = running_of(download);
  if (!r) return TRUE;
  const std::filesystem::path folder = session_download_folder();
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    stop(download, *r);
    return TRUE;
  }
  auto& taken = downloads().destinations;
  // A name is taken when another running download holds it or anything exists there;
  // symlink_status counts even a dangling link.
  auto path = free_download_path(folder, safe_download_name(suggested ? suggested : ""),
                                 [&taken](const std::filesystem::path& p) {
                                   std::error_code ec;
                                   return taken.contains(p.string()) || std::filesystem::symlink_status(p, ec).type() !=
                                                                            std::filesystem::file_type::not_found;
                                 });
  if (!path) {
    stop(download, *r);
    return TRUE;
  }
  r->destination = path->string();
  taken.insert(r->destination);
  // An announced length that would break a bound is refused before its first byte is written.
  WebKitURIResponse* response = webkit_download_get_response(download);
  // A missing response or unannounced length counts as 0, leaving only the free-space margin to
  // pass.
  const std::uint64_t announced = response ? webkit_uri_response_get_content_length(response) : 0;
  if (!fits(*r, 0, announced)) {
    stop(download, *r);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(r->destination.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, FALSE);  // a file made there meanwhile stays
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void created_destination_cb(WebKitDownload* download, gchar*, gpointer) {
  if (Running* r = running_of(download)) r->created = true;
}

// Removes both the final name and WebKit's .wkdownload part; the name stays reserved until
// finished_cb.
void failed_cb(WebKitDownload* download, GError*, gpointer) {
  Running* r = running_of(download);
  if (!r || !r->created || r->destination.empty()) return;
  // WebKit keeps the part written so far under the name it was given; a stopped download leaves none.
  g_unlink(r->destination.c_str());
  g_unlink((r->destination + ".wkdownload").c_str());
}

// An unknown download is left alone; otherwise the name is freed and the reference taken in
// download_started_cb released.
void finished_cb(WebKitDownload* download, gpointer) {
  auto& d = downloads();
  auto it = d.running.find(download);
  if (it == d.running.end()) return;
  d.destinations.erase(it->second.destination);
  d.running.erase(it);
  g_signal_handlers_disconnect_by_data(download, &d);
  g_object_unref(download);
}

// Without a view or an action to take, the download is cancelled and never tracked.
void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view || !take_user_action(view, UserActionUse::download)) {
    webkit_download_cancel(download);
    return;
  }
  auto& d = downloads();
  d.running.emplace(download, Running{});
  g_object_ref(download);
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), &d);
  g_signal_connect(download, "created-destination", G_CALLBACK(created_destination_cb), &d);
  g_signal_connect(download, "failed", G_CALLBACK(failed_cb), &d);
  g_signal_connect(download, "finished", G_CALLBACK(finished_cb), &d);
  if (!d.watch) d.watch = g_timeout_add(watch_interval_ms, watch_cb, nullptr);
}

// A MIME type WebKit cannot show counts as saved; a shown type counts only with an attachment
// disposition, compared case-insensitively.
bool saved_as_file(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers) return false;
  char* disposition = nullptr;
  GHashTable* params = nullptr;
  const bool attachment = soup_message_headers_get_content_disposition(headers, &disposition, &params) &&
                          disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  if (params) g_hash_table_destroy(params);
  return attachment;
}

}  // namespace

DownloadLimits download_limits() { return downloads().limits; }
void set_download_limits(DownloadLimits limits) { downloads().limits = limits; }

// A set, non-empty HOME wins over GLib's home directory.
std::filesystem::path session_download_folder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const char* home = g_getenv("HOME");
  return choose_download_folder(special ? special : "", home && *home ? home : g_get_home_dir());
}

std::size_t running_session_downloads() { return downloads().running.size(); }

void follow_session_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(download_started_cb), nullptr);
}

// False leaves the decision to later handlers: shown responses, and those a pending download
// action will take.
bool decide_session_response(WebKitWebView* view, WebKitPolicyDecision* decision) {
  if (!saved_as_file(WEBKIT_RESPONSE_POLICY_DECISION(decision))) return false;
  if (user_action_pending(view, UserActionUse::download)) return false;  // download-started takes it
  webkit_policy_decision_ignore(decision);
  return true;
}

}  // namespace talv::platform
