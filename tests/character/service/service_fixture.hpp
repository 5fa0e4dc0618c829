// A character service over a real characters folder in a temporary directory, a memory secret
// store, a verifier that trusts the test signing key only and a virtual-time runtime; the web
// client is whatever the test hands in (a scripted fake here, the real client in the end-to-end
// test).
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "character/library/library.hpp"
#include "character/service/service.hpp"
#include "support/packages/folder_faults.hpp"
#include "support/packages/package_builder.hpp"
#include "support/runtime/task_runner.hpp"

namespace pelmoranth::test_support::character_service {

namespace packages = pelmoranth::test_support::packages;
using Api = records::CharacterApiErrorKind;

inline constexpr std::string_view draft_id = "6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
inline constexpr std::string_view other_draft_id = "0e4f7a52-1b2c-4d3e-8f90-a1b2c3d4e5f6";
inline constexpr std::string_view candidate_a = "11111111-2222-4333-8444-555555555555";
inline constexpr std::string_view candidate_b = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// The fill must be a character the token rules accept, since '+' and '=' are refused; a different
// fill gives a different token of the same length.
inline std::string test_token(char fill = 'A') {
  return std::string(character::service::draft_token_prefix) + std::string(43, fill);
}

// The default expiry lies years past the virtual clock's start in January 2026, so a capability is
// expired only when a test passes an earlier time.
inline character::service::SecureBytes test_capability(
    std::string_view expires_at = "2030-01-01T00:00:00Z", char fill = 'A') {
  return character::service::build_draft_capability(expires_at, test_token(fill));
}

// Trusts packages signed by the test key, and nothing else.
class TestKeyVerifier final : public character::library::PackageVerifier {
 public:
  std::expected<character::library::VerifiedBundle, character::library::PackageRefused>
  verify_package_file(const std::filesystem::path& path) const override {
    // This is the real package check with the test keys swapped in, so a damaged or foreign
    // package is refused here too. The detailed error is dropped, because the interface reports a
    // bare PackageRefused.
    auto bundle = character::library::verify_character_package(path, packages::test_signing_keys());
    if (!bundle) return std::unexpected(character::library::PackageRefused{});
    return std::move(*bundle);
  }
};

// The ready flag is set apart from the status text, so a test can pair them inconsistently, such
// as "packaging" with true. Candidates and the selected candidate keep their defaults; a test that
// needs them sets them afterwards.
inline records::CharacterStatus status_of(std::string_view id, std::string status,
                                          bool ready = false) {
  records::CharacterStatus result;
  result.character_id = std::string(id);
  result.status = std::move(status);
  result.message = "message";
  result.ready = ready;
  result.updated_at = "2026-01-05T10:00:00Z";
  return result;
}

// A web client that answers from per-operation scripts (the last answer repeats; an empty script
// succeeds) and records each call as "operation id".
class FakeApi final : public character::client::CharacterApiClient {
 public:
  template <class T>
  using Result = std::expected<T, Api>;

  // Held while a call is logged and its scripted answer is taken, so the two stay in step. The
  // state is mutable because the client interface is const.
  mutable std::mutex mutex;
  mutable std::vector<std::string> calls;
  mutable std::deque<Result<records::CharacterStatus>> statuses;
  mutable std::map<std::string, std::deque<Result<void>>> answers;
  mutable std::vector<records::InputUpdateRequest> updates;
  mutable std::vector<std::size_t> uploads;

  // Replaces the operation's earlier script instead of adding to it. With {Network, success} the
  // first call fails and all later ones succeed, since the last answer stays in the queue.
  void script(const std::string& operation, std::vector<Result<void>> results) {
    answers[operation] = {results.begin(), results.end()};
  }

  character::client::ApiResult<void> update_draft_inputs(
      std::string_view id, std::string_view, records::InputUpdateRequest update) const override {
    // The request is kept before the scripted answer is read, so a refused update is recorded too.
    updates.push_back(update);
    co_return answer("update", id);
  }
  character::client::ApiResult<void> upload_reference_image(
      std::string_view id, std::string_view, std::span<const std::byte> image) const override {
    uploads.push_back(image.size());
    co_return answer("upload", id);
  }
  character::client::ApiResult<void> delete_reference_image(std::string_view id,
                                                            std::string_view) const override {
    co_return answer("delete", id);
  }
  character::client::ApiResult<records::CharacterStatus> fetch_draft_status(
      std::string_view id, std::string_view) const override {
    const std::lock_guard lock(mutex);
    calls.push_back("status " + std::string(id));
    // The fallback status is not ready, so a test that scripts no status never starts an import by
    // accident.
    if (statuses.empty()) co_return status_of(id, "generatingBase");
    auto next = statuses.front();
    if (statuses.size() > 1) statuses.pop_front();
    co_return next;
  }
  character::client::ApiResult<void> request_draft_reroll(std::string_view id,
                                                          std::string_view) const override {
    co_return answer("reroll", id);
  }
  character::client::ApiResult<void> select_draft_candidate(std::string_view id, std::string_view,
                                                            std::string_view) const override {
    co_return answer("select", id);
  }
  character::client::ApiResult<records::DownloadAuthorizationWire> authorize_package_download(
      std::string_view id, std::string_view, std::string_view) const override {
    // The refusal is passed on as the error of this operation's own result type; only a success
    // goes on to build an authorization, for the id that was asked about.
    if (auto refused = answer("authorize", id); !refused)
      co_return std::unexpected(refused.error());
    co_return records::DownloadAuthorizationWire{std::string(id), "download-token",
                                                 "2030-01-01T00:00:00Z"};
  }
  character::client::ApiResult<void> complete_package_import(std::string_view id, std::string_view,
                                                             std::string_view) const override {
    co_return answer("complete", id);
  }
  character::client::ApiResult<character::client::DownloadedPackage> download_character_package(
      const records::DownloadAuthorizationWire& authorization,
      const std::filesystem::path& folder) const override;

  // The package the next download hands out.
  mutable packages::Bytes package;

 private:
  // Logs the call first, so failed requests appear in the order checks as well. Looking up an
  // operation without a script creates an empty queue, which counts as success; otherwise the
  // front answer is copied and removed only if another follows it.
  Result<void> answer(const std::string& operation, std::string_view id) const {
    const std::lock_guard lock(mutex);
    calls.push_back(operation + " " + std::string(id));
    auto& script = answers[operation];
    if (script.empty()) return {};
    auto next = script.front();
    if (script.size() > 1) script.pop_front();
    return next;
  }
};

class ServiceFixture : public ::testing::Test, public test_support::runtime::TaskRunner {
 protected:
  // The body runs once the members below are built, so the temporary folder exists before the
  // library opens in it.
  ServiceFixture() { reopen_library(); }

  void reopen_library() {
    auto opened = character::library::open_character_library(data_dir(), {});
    // A gtest fatal assertion cannot be used in a constructor, so a failed setup is reported by
    // throwing.
    if (!opened) throw std::runtime_error("the test library could not be opened");
    library_ = *opened;
  }

  // Returns the failure to the caller, so tests can check a refused start. Repeated calls share
  // the folder, the library, the secret store and the hook, which makes a second service act as a
  // restart whose secrets have survived.
  character::service::CharacterResult<std::shared_ptr<character::service::CharacterService>>
  make_service(std::shared_ptr<const character::client::CharacterApiClient> api) {
    character::service::ServiceEnvironment environment{runtime_, runtime_->clock(), hook_};
    return character::service::new_character_service(data_dir(), std::move(api), secrets_, library_,
                                                     std::make_shared<TestKeyVerifier>(),
                                                     std::move(environment));
  }

  // For tests in which the start must succeed. It throws on failure, which lets it serve as a
  // member initializer in a derived fixture.
  std::shared_ptr<character::service::CharacterService> service_with(
      std::shared_ptr<const character::client::CharacterApiClient> api) {
    auto service = make_service(std::move(api));
    if (!service) throw std::runtime_error("the test service could not be built");
    return *service;
  }

  // A fatal assertion here leaves this helper only; the calling test runs on, and its own checks
  // then fail on the missing draft.
  void adopt(character::service::CharacterService& service, std::string_view id = draft_id) {
    auto adopted = run(service.adopt_pending_draft(std::string(id), test_capability()));
    ASSERT_TRUE(adopted.has_value());
  }

  [[nodiscard]] const std::filesystem::path& data_dir() const { return temp_.path(); }
  [[nodiscard]] std::filesystem::path characters_dir() const { return temp_.path() / "characters"; }

  // Declared before the library, so it is destroyed after it and the folder outlives the fixture's
  // own reference to the library.
  packages::TempDir temp_;
  std::shared_ptr<packages::CountingHook> hook_ = std::make_shared<packages::CountingHook>();
  std::shared_ptr<character::service::MemorySecretStore> secrets_ =
      std::make_shared<character::service::MemorySecretStore>();
  std::shared_ptr<character::library::CharacterLibrary> library_;
};

}  // namespace pelmoranth::test_support::character_service
