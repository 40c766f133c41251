#include "commands/service/sign_in.hpp"

#include <cerrno>

#include "commands/service/auth_file.hpp"
#include "commands/service/service_exchange.hpp"
#include "core/files.hpp"

namespace talv::service {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// Calls are built as named values: GCC 12 destroys braced temporaries passed to coroutines twice.
ServiceCall post(std::string path, json::Value body, std::chrono::milliseconds limit,
                 std::optional<std::string> token = std::nullopt) {
  ServiceCall call;
  call.method = "POST";
  call.path = std::move(path);
  call.body = std::move(body);
  call.token = std::move(token);
  call.limit = limit;
  return call;
}

struct TokenExchange {
  const char* path;
  std::chrono::milliseconds limit;
  const char* send_prefix;
  const char* fallback;
  const char* missing_token;
};

// login and register: the reply must carry a token, which is stored before the command answers.
awaitable<Result<std::string>> obtain_token(std::filesystem::path data_dir, json::Value body, TokenExchange how) {
  auto reply = co_await exchange(post(how.path, std::move(body), how.limit), how.send_prefix);
  if (!reply) co_return fail(reply.error());
  if (!is_success(*reply)) co_return fail(service_error_text(reply->status, body_text(*reply), how.fallback));
  auto value = body_json(*reply);
  if (!value) co_return fail(value.error());
  if (!value->is_object()) co_return fail(how.missing_token);
  auto token = value->find("token");
  if (token == value->end() || !token->is_string()) co_return fail(how.missing_token);
  auto email = value->find("email");
  auto written = write_auth_record(data_dir, token->get<std::string>(), email == value->end() ? json::Value(nullptr) : *email);
  if (!written) co_return fail(written.error());
  co_return sorted_compact(*value);
}

// Commands whose success answer is the reply body as text.
awaitable<Result<std::string>> text_exchange(ServiceCall call, const char* prefix, const char* fallback) {
  auto reply = co_await exchange(std::move(call), prefix);
  if (!reply) co_return fail(reply.error());
  std::string text = body_text(*reply);
  if (!is_success(*reply)) co_return fail(service_error_text(reply->status, text, fallback));
  co_return text;
}

}  // namespace

awaitable<Result<bool>> check_auth(std::filesystem::path data_dir) {
  // A token that waits for its key is no sign-out: the failure says why, and the file stays.
  auto stored = read_token_or_key_error(data_dir);
  if (!stored) co_return fail(stored.error());
  auto token = std::move(*stored);
  if (!token) co_return false;
  ServiceCall call;
  call.path = "/verify";
  call.token = std::move(token);
  call.limit = 10s;
  call.status_only = true;  // a slow or endless body must not hold the answer back
  auto reply = co_await exchange(std::move(call), "验证失败");
  if (!reply) co_return fail(reply.error());
  co_return is_success(*reply);
}

awaitable<Result<std::string>> login(std::filesystem::path data_dir, std::string email, std::string password) {
  json::Value body = {{"email", std::move(email)}, {"password", std::move(password)}};
  co_return co_await obtain_token(std::move(data_dir), std::move(body),
                                  {"/login", 15s, "登录请求失败", "登录失败", "登录响应缺少 token"});
}

awaitable<Result<std::string>> register_account(std::filesystem::path data_dir, std::string email, std::string password,
                                                std::string code) {
  json::Value body = {{"code", std::move(code)}, {"email", std::move(email)}, {"password", std::move(password)}};
  co_return co_await obtain_token(std::move(data_dir), std::move(body),
                                  {"/register", 30s, "注册请求失败", "注册失败", "注册响应缺少 token"});
}

awaitable<Result<std::string>> send_email_code(std::filesystem::path data_dir, std::string email, std::string scene) {
  // Only the password change proves who asks; a missing token fails nothing here.
  std::optional<std::string> token;
  if (scene == "change_password") {
    auto stored = read_token_or_key_error(data_dir);
    if (!stored) co_return fail(stored.error());
    token = std::move(*stored);
  }
  json::Value body = {{"email", std::move(email)}, {"scene", std::move(scene)}};
  co_return co_await text_exchange(post("/code/send", std::move(body), 30s, std::move(token)), "发送验证码失败",
                                   "发送验证码失败");
}

awaitable<Result<std::string>> reset_password(std::string email, std::string code, std::string newPassword) {
  json::Value body = {{"code", std::move(code)}, {"email", std::move(email)}, {"newPassword", std::move(newPassword)}};
  co_return co_await text_exchange(post("/password/reset", std::move(body), 30s), "重置密码失败", "重置密码失败");
}

awaitable<Result<std::string>> change_password(std::filesystem::path data_dir, std::string code, std::string newPassword,
                                               std::optional<std::string> oldPassword) {
  auto stored = read_token_or_key_error(data_dir);
  if (!stored) co_return fail(stored.error());
  auto token = std::move(*stored);
  if (!token) co_return fail("未登录");
  json::Value body = {{"code", std::move(code)},
                      {"newPassword", std::move(newPassword)},
                      {"oldPassword", oldPassword ? json::Value(std::move(*oldPassword)) : json::Value(nullptr)}};
  auto text = co_await text_exchange(post("/password/change", std::move(body), 30s, std::move(token)), "修改密码失败",
                                     "修改密码失败");
  if (!text) co_return text;
  // A new token in the reply replaces the stored one; anything wrong here is passed over.
  if (auto value = json::parse(*text); value && value->is_object()) {
    auto new_token = value->find("token");
    if (new_token != value->end() && new_token->is_string()) {
      auto email = value->find("email");
      (void)write_auth_record(data_dir, new_token->get<std::string>(),
                              email == value->end() ? json::Value(nullptr) : *email);
    }
  }
  co_return text;
}

Result<void> logout(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "auth.json";
  std::error_code ec;
  auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status)) return {};  // absent or unreadable properties: nothing to delete
  // A folder in its place is not the token file: refuse as unlink would.
  if (std::filesystem::is_directory(status)) return fail(files::os_error_text(EISDIR));
  if (!std::filesystem::remove(path, ec) && ec) return fail(files::os_error_text(ec.value()));
  return {};
}

}  // namespace talv::service
