// The floor of the start-up and memory benchmarks: the least a program can do to show a page in
// WebKitGTK (one window, one web view, one isolated data folder), nothing of ours around it.
// Usage: bench_startup_floor URL TITLE [DATA_DIR]
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::printf("loaded %lld\n", static_cast<long long>(g_get_real_time()));
    std::fflush(stdout);
  }
}

gboolean quit_cb(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s URL TITLE [DATA_DIR]\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  WebKitWebsiteDataManager* manager = nullptr;
  if (argc > 3) {
    const std::string base = argv[3];
    const std::string cache = base + "/cache";
    manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
    // As the program's sessions do: without it WebKit keeps cookies in memory only.
    const std::string cookies = base + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The fixture site's own certificate, as the test build's sessions trust it.
  if (const char* cert_path = g_getenv("TALV_TEST_TLS_CERT")) {
    if (const char* host = g_getenv("TALV_TEST_TLS_HOST")) {
      if (GTlsCertificate* cert = g_tls_certificate_new_from_file(cert_path, nullptr)) {
        webkit_web_context_allow_tls_certificate_for_host(context, cert, host);
        g_object_unref(cert);
      }
    }
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[2]);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 720);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  g_unix_signal_add(SIGTERM, quit_cb, nullptr);
  gtk_main();
  g_object_unref(context);
  g_object_unref(manager);
  return 0;
}
