/*
 * Checks for and installs updates of this program from a configured https endpoint. Both
 * check_for_update and install_update first build an Updater from the settings, then fetch_offer
 * asks the server and turns its reply into an optional offer through read_update_reply. A check
 * stops there and reports the offer, dropping it when the version already in the executable file
 * is as new. An install goes on to download the package under a size cap, verify its minisign
 * signature, check the version that signature names against the offered, running and installed
 * versions, and write the bytes over the executable.
 */
#include "commands/updater/update_commands.hpp"

#include <span>

#include "build_settings.hpp"
#include "commands/updater/minisign.hpp"
#include "commands/updater/running_version.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/status_text.hpp"
#include "platform/http_client.hpp"
#include "platform/http_endpoints.hpp"

namespace talv::updater {
namespace {

// Set-up shared by one check or install: the settings as given, their public key already parsed,
// and the endpoint with its placeholders filled in.
struct Updater {
  UpdaterSettings settings;
  minisign::PublicKey key;
  std::string url;
};

Result<Updater> set_up(UpdaterSettings settings) {
  auto key = minisign::read_public_key(settings.public_key);
  if (!key) return fail("the updater could not be set up: " + key.error());
  auto url = update_url(settings.endpoint, settings.current_version);
  if (!url.starts_with("https://")) return fail("the updater could not be set up: the update endpoint is not https");
  return Updater{std::move(settings), *key, std::move(url)};
}

// Updates travel over https only, redirects included.
http::Request https_get(std::string url) {
  // Both the offer request and the package download are built here, so carries_secret is set on
  // each of them.
  http::Request request;
  request.url = std::move(url);
  request.carries_secret = true;
  return request;
}

// Yields an empty optional for no update in four ways: status 204, a body of only spaces, tabs and
// line breaks, an empty JSON object, or a reply whose version is not newer than the current one.
// Transport failures, statuses outside 200-299, unreadable bodies and invalid JSON become errors.
boost::asio::awaitable<Result<std::optional<UpdateOffer>>> fetch_offer(const Updater& updater) {
  auto client = http::make_client(updater.settings.check_time_limit);
  if (!client) co_return fail(client.error());
  auto reply = co_await http::send(*client, https_get(updater.url));
  if (!reply) co_return fail(reply.error().description);
  if (reply->status == 204) co_return std::optional<UpdateOffer>{};
  if (reply->status < 200 || reply->status > 299)
    co_return fail("the update server answered " + status_text(reply->status));
  if (!reply->body) co_return fail(reply->body.error().description);
  auto trimmed = std::string_view(*reply->body);
  // Leading whitespace is stripped only to test for an empty body; the untrimmed body is what gets
  // parsed.
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\n' || trimmed.front() == '\r' || trimmed.front() == '\t'))
    trimmed.remove_prefix(1);
  if (trimmed.empty()) co_return std::optional<UpdateOffer>{};
  auto value = json::parse(*reply->body);
  if (!value) co_return fail("the updater response is not valid JSON: " + value.error());
  // An empty object is no offer.
  if (value->is_object() && value->empty()) co_return std::optional<UpdateOffer>{};
  co_return read_update_reply(*value, updater.settings.current_version);
}

}  // namespace

// Takes the trusted comment that minisign verified. Example: comment "talvenor 1.2.0", offered
// "v1.2.0", running "1.1.0": the prefix is stripped, compare_versions ignores the leading "v", so
// the signed version equals the offered one, is above the running one, and passes.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view offered,
                                  std::string_view running, std::optional<std::string_view> installed) {
  std::string_view rest = trusted_comment;
  if (!rest.starts_with(signed_version_prefix))
    return fail("the package's signature names no version (trusted comment \"" + json::quoted_in_error(trusted_comment) + "\")");
  rest.remove_prefix(signed_version_prefix.size());
  const std::string signed_version(rest);
  const std::string shown_version = json::quoted_in_error(signed_version);  // the signer's text, escaped and cut
  // Fails with the "names no version" text when either the signed or the offered text is not a
  // valid version.
  auto same = compare_versions(signed_version, offered);
  if (!same) return fail("the package's signature names no version (" + same.error() + ")");
  if (*same != 0)
    return fail("the package is signed as version " + shown_version + ", not as the offered " +
                json::quoted_in_error(offered));
  auto newer = compare_versions(signed_version, running);
  if (!newer) return fail(newer.error());
  if (*newer <= 0)
    return fail("the package is signed as version " + shown_version + ", which is not newer than the running " +
                std::string(running));
  // A file on disk whose version cannot be read leaves the running one as the floor.
  if (installed) {
    // An installed version that does not parse makes the comparison fail, and that failure is
    // ignored, so only a readable installed version raises the floor; a signed version equal to it
    // is refused.
    if (auto above = compare_versions(signed_version, *installed); above && *above <= 0)
      return fail("the package is signed as version " + shown_version +
                  ", which is not newer than the installed " + std::string(*installed));
  }
  return {};
}

// Any failure of the cleanup is discarded, so the caller carries on regardless.
void remove_install_leftovers(const std::filesystem::path& executable) {
  (void)files::remove_stale_temporaries(executable);
}

// Only endpoint, key, version and executable are set; the time limits and package cap keep their
// defaults from UpdaterSettings.
UpdaterSettings builtin_updater_settings(std::filesystem::path executable) {
  UpdaterSettings s;
  s.endpoint = http::endpoints().update_endpoint;
  s.public_key = build::update_pubkey;
  s.current_version = std::string(running_version());
  s.executable = std::move(executable);
  return s;
}

// The answer always carries the current version; available and the other fields are set only when
// an offer survives the installed-version test.
boost::asio::awaitable<Result<UpdateInfo>> check_for_update(UpdaterSettings settings) {
  auto updater = set_up(std::move(settings));
  if (!updater) co_return fail(updater.error());
  auto offer = co_await fetch_offer(*updater);
  if (!offer) co_return fail(std::string(check_failed_prefix) + offer.error());
  // An update installed and not yet restarted into is the floor as well, as install_update holds it:
  // what it would refuse is never offered.
  if (*offer) {
    if (const auto installed = version_in_file(updater->settings.executable)) {
      // The offer is dropped when it is at or below the version in the executable's slot; if
      // either version does not parse, the offer stays.
      if (auto above = compare_versions((*offer)->version, *installed); above && *above <= 0) offer->reset();
    }
  }
  UpdateInfo info;
  info.currentVersion = updater->settings.current_version;
  if (*offer) {
    info.available = true;
    info.version = (*offer)->version;
    info.releaseNotes = (*offer)->notes;
    info.pubDate = (*offer)->pub_date;
  }
  co_return info;
}

boost::asio::awaitable<Result<void>> install_update(UpdaterSettings settings) {
  auto updater = set_up(std::move(settings));
  if (!updater) co_return fail(updater.error());
  // What an install killed mid-write left beside the program (up to a whole package) goes first.
  remove_install_leftovers(updater->settings.executable);
  auto offer = co_await fetch_offer(*updater);
  if (!offer) co_return fail(std::string(check_failed_prefix) + offer.error());
  // No offer is reported with up_to_date_text alone, without the install-failed prefix.
  if (!*offer) co_return fail(std::string(up_to_date_text));
  // Every failure from here on is prefixed with install_failed_prefix.
  auto install_failed = [](std::string why) { return fail(std::string(install_failed_prefix) + why); };

  const auto& package = **offer;
  // The package URL comes from the server's reply, not from the settings, so it gets its own https
  // check.
  if (!package.url.starts_with("https://")) co_return install_failed("the package address is not https");
  auto client = http::make_client(updater->settings.download_time_limit);
  if (!client) co_return install_failed(client.error());
  // The download client uses the longer download time limit and caps the body at package_cap
  // bytes, 512 MiB by default.
  client->body_cap = updater->settings.package_cap;
  auto reply = co_await http::send(*client, https_get(package.url));
  if (!reply) co_return install_failed(reply.error().description);
  if (reply->status < 200 || reply->status > 299)
    co_return install_failed("the package download answered " + status_text(reply->status));
  if (!reply->body) co_return install_failed(reply->body.error().description);
  const auto& bytes = *reply->body;

  // The body is viewed in place as bytes for verification, and these same bytes are written later,
  // so what was verified is exactly what gets installed.
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto comment = minisign::verify(data, package.signature, updater->key);
  if (!comment) co_return install_failed(comment.error());
  // The signature covers the version it was made for, so an old package offered as new is refused.
  // An update installed earlier in this run may already stand on disk: it is the floor too.
  const auto installed = version_in_file(updater->settings.executable);
  // The installed version is read after the download, just before writing, and passed on only when
  // the file's slot held one.
  if (auto fits = check_signed_version(*comment, package.version, updater->settings.current_version,
                                       installed ? std::optional<std::string_view>(*installed) : std::nullopt);
      !fits)
    co_return install_failed(fits.error());

  // Renaming over the executable is atomic; the running process keeps its old image.
  auto written = files::write_file_atomic(updater->settings.executable, bytes, 0755);
  // The error names the executable path and the write failure, and points at the system's package
  // manager.
  if (!written) {
    co_return install_failed("cannot replace " + updater->settings.executable.string() + ": " + written.error() +
                             "; if the program was installed for all users, update it through the system's package manager");
  }
  co_return Result<void>{};
}

}  // namespace talv::updater
