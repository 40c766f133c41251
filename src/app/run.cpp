#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/app_context.hpp"
#include "app/builtin_config.hpp"
#include "app/call_routing.hpp"
#include "app/data_folder.hpp"
#include "app/main_window_config.hpp"
#include "app/managed_state.hpp"
#include "app/setup.hpp"
#include "app/shell_handlers.hpp"
#include "commands/accounts/session_bookkeeping.hpp"
#include "commands/updater/update_commands.hpp"
#include "core/files.hpp"
#include "platform/bridge.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/event_loop.hpp"
#include "platform/process.hpp"
#include "platform/program_identity.hpp"
#include "platform/session_end.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace talv::app {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

struct ContextThread {
  std::optional<Result<AppContext>> result;
};

void* build_context_thread(void* data) {
  static_cast<ContextThread*>(data)->result = build_app_context();
  return nullptr;
}

// Builds the context on its own thread with an 8 MiB stack while this thread waits.
Result<AppContext> build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_stack_size);
  ContextThread work;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &work);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  return std::move(*work.result);
}

// An early end releases what was already taken (the instance lock and socket, relays).
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "talvenor: %s\n", message.c_str());
  platform::run_cleanup();
  std::exit(1);
}

std::span<const unsigned char> tray_image(const AppContext& context) {
  for (const auto& image : builtin_images())
    if (image.name == context.config->tray.image) return image.data;
  return {};
}

}  // namespace

int run(int argc, char** argv) {
  platform::remember_start(argc, argv);
  platform::raise_descriptor_limit();
  platform::keep_created_files_private();
  platform::set_program_identity(builtin_config.identifier, builtin_config.product_name);

  // Facilities, in order: URL opener, updater, process control and native dialogs are the shell's
  // own commands (reached through the bridge); the single-instance guard decides here whether this
  // start goes on at all.
  // The guard's lock lives in the data folder, so it holds whatever XDG_RUNTIME_DIR says.
  auto data_dir = data_folder_from(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), builtin_config.identifier);
  if (!data_dir) die("setting up the application failed: " + data_dir.error());
  if (auto made = files::ensure_private_dir(*data_dir); !made)
    die("setting up the application failed: " + data_dir->string() + ": " + made.error());
  auto role = platform::acquire_single_instance(builtin_config.identifier, *data_dir, platform::start_arguments());
  if (!role) die("single-instance guard: " + role.error());
  if (*role == platform::InstanceRole::handed_over) return 0;
  platform::add_cleanup(platform::release_single_instance);
  updater::remove_install_leftovers(platform::executable_path());
  accounts::remove_marked_session_dirs(*data_dir);  // deletes a quit or crash cut short

  platform::set_window_event_handler(on_main_window_event);
  platform::set_call_admission(call_admission());
  platform::set_command_handler([](platform::Call& call) { route_call(app_state(), call); });
  if (TALV_DEV_UI_ON) platform::set_dev_origin(dev_server_origin(builtin_config));

  auto context = build_context_on_big_stack();
  if (!context) die("the application context could not be built: " + context.error());

  if (auto ui = platform::init_ui(); !ui) die("the application could not be built: " + ui.error());
  auto assets = context->assets;
  platform::register_app_scheme([assets](std::string_view path) { return serve_asset(assets, path); });
  // The tray icon exists before set-up; without a tray host the program runs on without it.
  (void)platform::create_tray_icon(std::string(builtin_config.tray.id), tray_image(*context),
                                   builtin_config.tray.menu_on_left_click);
  platform::set_exit_request_handler(on_run_event_exit_requested);

  AppContext ctx = *context;
  return platform::run_event_loop([ctx] {
    if (auto window = platform::create_window(main_window_config(*ctx.config, TALV_DEV_UI_ON)); !window)
      die("setting up the application failed: " + window.error());
    if (auto setup = setup_app(); !setup) die("setting up the application failed: " + setup.error());
    platform::add_cleanup([] {
      // Dropping the handles stops every local relay.
      AppState& state = app_state();
      std::lock_guard lock(state.relays_lock);
      state.relays.clear();
    });
    platform::start_instance_listener(
        [](std::vector<std::string> args, std::string cwd) { on_second_instance(args, cwd); });
    platform::register_with_session_manager(builtin_config.identifier);
    platform::open_command_gate();
  });
}

}  // namespace talv::app
