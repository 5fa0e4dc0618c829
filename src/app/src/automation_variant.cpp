// The automation build's side of build_variant.hpp: a clock a test can move, and the loopback
// stand-ins for the character web service and the update feed that its environment names.
#include "build_variant.hpp"

#include <filesystem>
#include <string_view>
#include <utility>

#include "automation_clock.hpp"
#include "config/test_environment.hpp"

namespace pelmoranth::app {
namespace {

// Trusts the build's own signing keys and the one a test names.
class KeyTableVerifier final : public character::library::PackageVerifier {
 public:
  explicit KeyTableVerifier(character::library::TrustedSigningKeys keys) : keys_(std::move(keys)) {}

  std::expected<character::library::VerifiedBundle, character::library::PackageRefused>
  verify_package_file(const std::filesystem::path& path) const override {
    auto bundle = character::library::verify_character_package(path, keys_);
    if (!bundle) return std::unexpected(character::library::PackageRefused{});
    return std::move(*bundle);
  }

 private:
  character::library::TrustedSigningKeys keys_;
};

std::expected<std::shared_ptr<const character::library::PackageVerifier>, std::string>
verifier_with_key(std::string_view key_id, std::string_view key_pem) {
  const character::library::SigningKeyEntry entry{.id = key_id, .pem = key_pem};
  auto keys = character::library::load_trusted_signing_keys();
  auto added = character::library::build_signing_key_table({&entry, 1});
  if (!keys || !added)
    return std::unexpected(std::string("the test signing key is not an Ed25519 public key PEM"));
  if (!keys->insert(added->extract(added->begin())).inserted)
    return std::unexpected(std::string("the test signing key's id is taken by a built-in key"));
  return std::make_shared<const KeyTableVerifier>(std::move(*keys));
}

// A test build may point the program at a loopback character service: its address, the CA of its
// certificate, and the key (with its id) that signs its packages.
std::expected<CharacterServiceTrust, std::string> character_service_trust() {
  CharacterServiceTrust trust;
  if (auto base = config::test_environment_text("PELMORANTH_CHARACTER_SERVICE"))
    trust.base_address = std::move(*base);
  auto ca_pem = config::test_environment_file("PELMORANTH_CHARACTER_CA_FILE");
  if (!ca_pem) return std::unexpected(ca_pem.error());
  trust.ca_pem = std::move(*ca_pem);
  auto key_pem = config::test_environment_file("PELMORANTH_CHARACTER_SIGNING_KEY_FILE");
  if (!key_pem) return std::unexpected(key_pem.error());
  if (!*key_pem) return trust;
  const auto key_id = config::test_environment_text("PELMORANTH_CHARACTER_SIGNING_KEY_ID");
  if (!key_id) {
    return std::unexpected(
        std::string("PELMORANTH_CHARACTER_SIGNING_KEY_ID must name the test signing key"));
  }
  auto verifier = verifier_with_key(*key_id, **key_pem);
  if (!verifier) return std::unexpected(verifier.error());
  trust.verifier = std::move(*verifier);
  return trust;
}

// A test build may point the program at a loopback update feed: its address, the key that signs
// its releases, and the CA of its certificate.
updates::FacilitySettings update_facility_settings(const config::ApplicationContext& context) {
  auto settings = updates::facility_settings(context);
  if (auto feed = config::test_environment_text("PELMORANTH_UPDATE_FEED"))
    settings.endpoint = std::move(*feed);
  if (auto key = config::test_environment_text("PELMORANTH_UPDATE_PUBLIC_KEY"))
    settings.public_key = std::move(*key);
  // An unreadable CA file leaves no CA trusted, so the loopback feed fails as it should.
  auto ca_pem = config::test_environment_file("PELMORANTH_UPDATE_CA_FILE");
  if (!ca_pem)
    settings.trusted_ca_pem = std::string();
  else if (*ca_pem)
    settings.trusted_ca_pem = std::move(**ca_pem);
  return settings;
}

}  // namespace

BuildVariant wire_build_variant(const shell::ShellHandle& app,
                                const std::vector<std::string>& arguments) {
  return {.clock = register_automation_clock(app, arguments),
          .character_service = character_service_trust(),
          .update_facility = update_facility_settings(app.context())};
}

void take_second_launch_arguments(const shell::ShellHandle& app,
                                  const std::vector<std::string>& arguments) {
  move_automation_clock(app, arguments);
}

}  // namespace pelmoranth::app
