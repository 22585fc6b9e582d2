#include "lib.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "common/fatal.h"
#include "common/log.h"
#include "common/polling_thread.h"
#include "common/runtime.h"
#include "mox_parameters/controllers/audio/audio_commands.h"
#include "mox_parameters/controllers/audio/audio_state.h"
#include "mox_parameters/controllers/gamepad/gamepad_commands.h"
#include "mox_parameters/controllers/gamepad/gamepad_state.h"
#include "mox_parameters/controllers/gamepad/ps5/ps5_commands.h"
#include "mox_parameters/controllers/gamepad/ps5/ps5_gyro_manager.h"
#include "mox_parameters/controllers/hardware/hardware_commands.h"
#include "mox_parameters/controllers/hardware/hardware_state.h"
#include "mox_parameters/controllers/lol/live_client_address.h"
#include "mox_parameters/controllers/lol/lol_commands.h"
#include "mox_parameters/controllers/lol/lol_slot.h"
#include "mox_parameters/controllers/manual/commands.h"
#include "mox_parameters/controllers/manual/controller_state.h"
#include "mox_parameters/controllers/manual/hotkey_manager.h"
#include "mox_parameters/controllers/time/time_commands.h"
#include "mox_parameters/controllers/time/time_state.h"
#include "mox_parameters/core/manager.h"
#include "mox_parameters/core/simple_commands.h"
#include "obs/startup_slot.h"
#include "platform/opener/opener.h"
#include "setup_hook.h"
#include "shell/bridge.h"
#include "shell/loopback.h"
#include "shell/page_scripts.h"
#include "shell/single_instance.h"
#include "shell/startup_trace.h"
#include "shell/window.h"
#include "twitch/commands/commands.h"
#include "twitch/endpoint_overrides.h"
#include "twitch/eventsub/eventsub_commands.h"
#include "twitch/eventsub/eventsub_slot.h"
#include "windows_focus/focus_commands.h"
#include "windows_focus/focus_monitor.h"

#include "commands/general.h"
#include "graph/commands.h"
#include "audio_player.h"
#include "graph/nodes/categories/actions/audio_playback.h"
#include "graph/parameter_monitor.h"
#include "graph/slots.h"
#include "graph_keyboard/commands.h"
#include "obs/actions/obs_action.h"
#include "obs/commands.h"
#include "shell/file_write.h"
#include "shell/fs_scope.h"
#include "shell/services.h"
#include "shell_net/shell_net.h"
#include "shell_net/websocket_client.h"
#include "termination.h"

namespace kelvane {

std::vector<Plugin> shell_plugins() {
  // Built first, added last.
  Plugin prevent_default{"prevent-default", shortcut_block_script(shortcut_groups::kDefault), nullptr};
  std::vector<Plugin> plugins;
  plugins.push_back({"os", "", [](PluginContext& ctx) -> Result<void> {
                       shell_services::register_os_commands(ctx.commands);
                       return {};
                     }});
  plugins.push_back({"fs", "", [](PluginContext& ctx) -> Result<void> {
                       ctx.states.manage(
                           std::make_shared<FsScope>(FsScope::default_data_dir(), FsScope::default_state_dir()));
                       shell_services::register_fs_commands(ctx.commands);
                       return {};
                     }});
  plugins.push_back({"websocket", "", [](PluginContext& ctx) -> Result<void> {
                       shell_net::register_websocket_plugin(ctx.commands);
                       return {};
                     }});
  plugins.push_back({"opener", opener_link_script(), [](PluginContext& ctx) -> Result<void> {
                       ctx.states.manage<platform::Opener>(platform::make_system_opener());
                       shell_services::register_opener_commands(ctx.commands);
                       return {};
                     }});
  plugins.push_back({"persisted-scope", "", nullptr});
  // alert and confirm: the window answers them with native dialogs, so the page needs no script.
  plugins.push_back({"dialog", "", [](PluginContext& ctx) -> Result<void> {
                       shell_services::register_dialog_commands(ctx.commands);
                       return {};
                     }});
  // The page's secrets come with it: the plugin list has no entry of their own.
  plugins.push_back({"oauth", "", [](PluginContext& ctx) -> Result<void> {
                       shell_net::register_oauth_plugin(ctx.commands);
                       shell_net::register_credentials_plugin(ctx.commands);
                       return {};
                     }});
  plugins.push_back(std::move(prevent_default));
  return plugins;
}

void register_shared_states(StateRegistry& registry) {
  mox::ParameterManagerConfig config;
  config.auto_sync_interval_ms = 100;
  config.max_parameters = 100;
  config.default_parameter_range = {-1.0, 1.0};
  config.enable_validation = true;
  auto manager = mox::make_parameter_manager_state(config);

  registry.manage(std::make_shared<gamepad::SharedGamepadState>());
  registry.manage(std::make_shared<gamepad::SharedPS5GyroManager>(gamepad::PS5GyroManager::create()));
  registry.manage(std::make_shared<hardware::SharedHardwareState>());
  registry.manage(std::make_shared<time_controller::SharedTimeState>());
  registry.manage(std::make_shared<audio::SharedAudioState>(audio::AudioState::create()));
  registry.manage(std::make_shared<manual::SharedControllerState>());
  registry.manage(std::make_shared<manual::HotkeyManagerSlot>());
  registry.manage(std::make_shared<graph::GraphProcessorSlot>());
  registry.manage(std::make_shared<graph::GraphKeyboardManagerSlot>());
  registry.manage(std::make_shared<graph::ParameterMonitorSlot>());
  registry.manage(std::make_shared<twitch::TwitchEventSubManagerSlot>());
  registry.manage(std::make_shared<lol::LoLManagerSlot>());
  registry.manage(std::make_shared<obs::OBSWebSocketClientSlot>());
  std::shared_ptr<graph::FocusMonitor> monitor = windows_focus::WindowsFocusMonitor::create();
  registry.manage(std::make_shared<graph::WindowsFocusMonitorSlot>(std::in_place, monitor));
  registry.manage<sync::Mutex<mox::MOXParameterManager>>(manager);
}

void register_all_commands(CommandTable& table, twitch::EventSubOptions eventsub) {
  general::register_commands(table);
  mox::register_commands(table);
  gamepad::register_commands(table);
  gamepad::register_ps5_commands(table);
  lol::register_commands(table);
  hardware::register_commands(table);
  time_controller::register_commands(table);
  audio::register_commands(table);
  manual::register_commands(table);
  graph::register_commands(table);
  graph_keyboard::register_commands(table);
  obs::register_commands(table);
  windows_focus::register_commands(table);
  twitch::register_commands(table);
  twitch::register_eventsub_commands(table, {.options = std::move(eventsub)});
}

AppConfiguration build_app_configuration() { return make_app_configuration(embedded_assets()); }

namespace {

struct ConfigJob {
  AppConfiguration (*build)();
  std::optional<AppConfiguration> result;
  std::string error;
};

void* build_config_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->result = job->build();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

AppConfiguration build_configuration_on_big_stack(AppConfiguration (*build)()) {
  ConfigJob job{build, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 0x800000);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_config_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  pthread_setname_np(thread, "app-config");
  pthread_join(thread, nullptr);
  if (!job.result) fatal(fmt::format("the generated application context failed during creation: {}", job.error));
  return std::move(*job.result);
}

namespace {

// Runtime threads reach the bridge, the command table and the registry, and the polling threads may
// too: the doors close, the polling threads are joined, the page's sockets say goodbye, the runtime's
// threads are joined, a file write in progress ends, and the process ends without destroying anything
// static under a thread that may still use it.
[[noreturn]] void shut_down(const std::shared_ptr<LoopbackServer>& loopback) {
  if (loopback) loopback->stop();
  PollingThread::join_all();
  shell_net::close_all_websocket_connections();
  rt::Runtime::get().join_workers();
  // Bounded: a write stuck on a dead disk must not keep the process alive; the old file stays whole.
  if (!shell_services::wait_for_file_writes(std::chrono::seconds(5)))
    log::err("[Shell] A file write was still in progress at exit");
  rt::Runtime::get().shutdown();
  exit_now(0);
}

bool wants_loopback(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--loopback-bridge") return true;
  return false;
}

// Checked before anything is built or shown, so a second start changes nothing on screen. The guard's
// files stay out of the page's reach: the state folder, not the data folder.
std::unique_ptr<SingleInstance> claim_single_instance(const AppConfiguration& config, std::vector<std::string> args) {
  auto state_dir = app_state_dir(config.identifier);
  if (!state_dir) fatal(fmt::format("error while running application: {}", state_dir.error()));
  auto guard = SingleInstance::acquire(*state_dir, args, [](std::vector<std::string>, std::string) {});
  if (!guard) fatal(fmt::format("Failed to setup app: {}", guard.error()));
  if (!*guard) std::exit(0);
  return std::move(*guard);
}

// The plugins, the commands and the states the commands share, and the global hotkeys' hooks.
void set_up_back_end(std::vector<Plugin>& plugins, StateRegistry& registry, CommandTable& commands) {
  PluginContext plugin_ctx{registry, commands};
  if (auto r = init_plugins(plugins, plugin_ctx); !r) fatal(fmt::format("error while running application: {}", r.error()));
  shell_services::register_core_commands(commands);
  register_shared_states(registry);
  registry.manage(std::make_shared<graph::ProcessorOptions>(
      obs::actions::with_obs_action_kinds(graph::processor_options_with_parameter_monitor())));
  registry.manage(std::make_shared<graph::AudioPlayback>(graph::AudioPlayback{audio_player::play_audio}));
  // Read once, here: nothing later can point the Twitch side elsewhere.
  auto twitch_endpoints = twitch::endpoint_overrides_from_environment();
  if (twitch_endpoints.overridden) registry.manage(std::make_shared<twitch::TwitchEndpoints>(twitch_endpoints.oauth));
  register_all_commands(commands, {.endpoints = std::move(twitch_endpoints.eventsub)});
  registry.manage(std::make_shared<lol::LiveClientAddress>(lol::live_client_address_from_environment()));
  hotkey_hooks() = {manual::make_hotkey_manager, [](manual::HotkeyManager& m) { return m.start(); },
                    [](manual::HotkeyManager& m) { return m.stop(); }};
}

// The page over the loopback bridge instead of a window, until termination.
[[noreturn]] void run_loopback(Bridge& bridge, const AppConfiguration& config) {
  auto server = LoopbackServer::start(bridge, *config.assets);
  if (!server) fatal(fmt::format("error while running application: {}", server.error()));
  auto close_handler = setup_hook(bridge);
  if (!close_handler) fatal(fmt::format("Failed to setup app: {}", close_handler.error()));
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  watch_termination([&] {
    (*close_handler)();
    g_main_loop_quit(loop);
  });
  log::out("[Shell] Loopback bridge at {}", (*server)->address());
  g_main_loop_run(loop);
  shut_down(*server);
}

WindowOptions window_options(const AppConfiguration& config, const std::vector<Plugin>& plugins,
                             StateRegistry& registry) {
  WindowOptions options;
  options.config = &config;
  options.page_scripts.push_back(bridge_script());
  for (auto& s : plugin_page_scripts(plugins)) options.page_scripts.push_back(std::move(s));
  options.opener = registry.shared<platform::Opener>();
  auto data_dir = app_data_dir(config.identifier);
  if (!data_dir) fatal(fmt::format("error while running application: {}", data_dir.error()));
  options.data_dir = *data_dir;
#ifndef NDEBUG
  options.developer_tools = true;
#endif
  return options;
}

// The main window, until it is gone.
[[noreturn]] void run_window(Bridge& bridge, WindowOptions options) {
  auto window = WindowShell::create(bridge, std::move(options));
  if (!window) fatal(fmt::format("error while running application: {}", window.error()));
  startup_trace::step("window built");
  auto close_handler = setup_hook(bridge);
  if (!close_handler) fatal(fmt::format("Failed to setup app: {}", close_handler.error()));
  (*window)->on_close_requested(*close_handler);
  // Termination closes the window as the user would; the loop ends when it is gone.
  watch_termination([&] { (*window)->close(); });
  gtk_main();
  shut_down(nullptr);
}

}  // namespace

void run(int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the mask.
  block_termination_signals();
  startup_trace::step("main");
  bool loopback = wants_loopback(argc, argv);
  if (!loopback) prepare_web_process_environment();
  static StateRegistry registry;
  static CommandTable commands;
  auto plugins = shell_plugins();
  auto config = build_configuration_on_big_stack(&build_app_configuration);
  startup_trace::step("configuration built");
  auto guard = claim_single_instance(config, std::vector<std::string>(argv, argv + argc));
  startup_trace::step("single instance claimed");
  set_up_back_end(plugins, registry, commands);
  startup_trace::step("back end set up");
  static Bridge bridge(registry, commands);
  if (loopback) run_loopback(bridge, config);
  if (!gtk_init_check(&argc, &argv)) fatal("error while running application: cannot open the display");
  startup_trace::step("gtk ready");
  run_window(bridge, window_options(config, plugins, registry));
}

}  // namespace kelvane
