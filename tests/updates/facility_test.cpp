// The whole update road against a loopback HTTPS feed: the real backend and
// controller, releases signed by Debian's minisign, and a per-user install tree
// in a temporary prefix.
#include "updates/facility.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "release_files.hpp"
#include "support/engine/page_events.hpp"
#include "support/files/temporary_directory.hpp"
#include "support/https/loopback_server.hpp"
#include "support/runtime/task_runner.hpp"
#include "support/updates/recording_warnings.hpp"
#include "updates/controller.hpp"

namespace pelmoranth::updates {
namespace {

namespace fs = std::filesystem;
namespace https = pelmoranth::test_support::https;
using test_support::files::read_text;
using test_support::files::TemporaryDirectory;
using test_support::files::write_text;
using test_support::updates::gzip_tar;
using test_support::updates::MinisignKey;
using test_support::updates::TarEntry;
using Kind = TarEntry::Kind;

// Used both for the controller's endpoint and for the scripted server answer, so the two cannot
// drift apart.
constexpr std::string_view feed_target = "/desktop/latest.json";

// What a release's signature must say of it.
std::string signed_for(std::string_view version) {
  // Gives for instance "pelmoranth 0.2.0 linux-x86_64". The signature covers this text as its
  // trusted comment, so it ties an artifact to one version and one platform. Changing a word here
  // or in the backend makes good releases fail as signed for something else.
  return "pelmoranth " + std::string(version) + " linux-x86_64";
}

std::string artifact_target(std::string_view version) {
  return "/files/pelmoranth-" + std::string(version) + ".tar.gz";
}

// The marker ends up in the executable's bytes, so reading through the launcher link tells which
// version it reaches. There is no entry for the folder share/pelmoranth, although notes.txt lies
// in it, so the unpacker has to create missing parents itself.
std::string release_tar(std::string_view marker) {
  return gzip_tar({{.name = "pelmoranth",
                    .kind = Kind::File,
                    .content = "#!new " + std::string(marker),
                    .mode = 0755},
                   {.name = "share/", .kind = Kind::Folder, .content = {}, .mode = 0755},
                   {.name = "share/pelmoranth/notes.txt",
                    .kind = Kind::File,
                    .content = "notes",
                    .mode = 0644}});
}

// Every path below `root` with what it is: a file's bytes, a link's target, or
// a folder.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  // Two equal maps mean that nothing was added, removed, rewritten or relinked. Permissions and
  // times are not recorded, so a change to those alone goes unnoticed.
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    // Must come before the folder test, because is_directory follows links: a link to a folder
    // would be recorded as a folder, and a dangling link would be read as a file.
    if (entry.is_symlink()) {
      tree[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name] = "folder";
    } else {
      tree[name] = "file " + read_text(entry.path());
    }
  }
  return tree;
}

// A new fixture is built for each test, so the server, the home folder, the recorded events and
// the restarts start out fresh, while the signing keys are shared by the suite. The inherited
// run() drives a controller operation to its result. A controller must not outlive its fixture,
// since its restart callback captures this.
class UpdateFacilityTest : public ::testing::Test, public test_support::runtime::TaskRunner {
 protected:
  // Keys are made once for the suite because the tests only sign with them and never change them.
  // The feed's public key comes from signing_key_; other_key_ stands for a signer the controller
  // was not told about.
  static void SetUpTestSuite() {
    keys_ = new TemporaryDirectory();
    signing_key_ = new MinisignKey(*keys_ / "release");
    other_key_ = new MinisignKey(*keys_ / "other");
  }
  static void TearDownTestSuite() {
    // The folder goes last because both keys were created at paths inside it.
    delete other_key_;
    delete signing_key_;
    delete keys_;
  }

  // Lays out an installed 0.1.6: a versioned folder under lib/pelmoranth and a launcher link in
  // bin. The link is relative, so it resolves from bin to ../lib/pelmoranth/0.1.6/pelmoranth and
  // reads as "#!old" until an install repoints it.
  UpdateFacilityTest() {
    fs::create_directories(versions() / "0.1.6");
    fs::create_directories(prefix() / "bin");
    write_text(versions() / "0.1.6" / "pelmoranth", "#!old");
    fs::permissions(versions() / "0.1.6" / "pelmoranth", fs::perms::owner_all);
    fs::create_symlink("../lib/pelmoranth/0.1.6/pelmoranth", prefix() / "bin" / "pelmoranth");
  }

  fs::path prefix() const { return home_ / ".local"; }
  fs::path versions() const { return prefix() / "lib" / "pelmoranth"; }

  // Builds the real backend and controller as version 0.1.6, pointed at the loopback feed and
  // trusting the test certificate authority. With installed false the layout is left out, which
  // stands for a copy running from somewhere other than the per-user tree.
  std::shared_ptr<UpdateController> controller(bool installed = true) {
    FacilitySettings settings{
        .endpoint = server_.origin() + std::string(feed_target),
        .public_key = signing_key_->public_key_base64(),
        .current_version = "0.1.6",
        .trusted_ca_pem = https::test_certificates().ca_pem,
        .layout = installed ? std::optional(InstallLayout{.prefix = prefix()}) : std::nullopt};
    // The restart hook only records the launcher path, so a successful install can be observed
    // without the test process being replaced.
    auto backend = make_update_backend(
        {.events = events_,
         .settings = std::move(settings),
         .restart = [this](const fs::path& launcher) { restarts_.push_back(launcher); }});
    return new_update_controller(std::move(backend), runtime_,
                                 std::make_shared<test_support::updates::RecordingWarnings>());
  }

  // The feed offers `version` for this platform, served as `artifact` with
  // `signature`.
  void publish(std::string_view version, std::string artifact, std::string signature,
               std::optional<std::size_t> cut_after = std::nullopt) {
    // The signature goes through json_string, which escapes it and brings its own quotes, so the
    // literal before it opens none. Minisign signatures span several lines, and one test's trusted
    // comment holds a tab; pasted in raw, either would make the JSON invalid.
    const std::string description =
        R"({"version":")" + std::string(version) +
        R"(","notes":"Faster squats","pub_date":"2026-01-15T09:30:00Z","platforms":)"
        R"({"linux-x86_64":{"url":")" +
        server_.origin() + artifact_target(version) + R"(","signature":)" + json_string(signature) +
        "}}}";
    server_.script("GET", std::string(feed_target),
                   {https::ScriptedAnswer::json(200, description)});
    // With cut_after set, the server stops sending the body after that many bytes, which the
    // client sees as a broken download.
    https::ScriptedAnswer download{.status = 200,
                                   .headers = {{"Content-Type", "application/gzip"}},
                                   .body = std::move(artifact),
                                   .declared_length = std::nullopt,
                                   .delay = {},
                                   .cut_after = cut_after};
    server_.script("GET", artifact_target(version), {std::move(download)});
  }

  // As publish, but the download declares a length beyond the artifact cap.
  void publish_declaring(std::string_view version, std::string artifact, std::string signature,
                         std::string declared_length) {
    // Copies of the artifact are passed here because it is moved into the second answer below.
    publish(version, artifact, signature);
    https::ScriptedAnswer download{.status = 200,
                                   .headers = {{"Content-Type", "application/gzip"}},
                                   .body = std::move(artifact),
                                   .declared_length = std::move(declared_length),
                                   .delay = {},
                                   .cut_after = std::nullopt};
    // Scripts the same target a second time; the tests rely on this answer being served instead of
    // the one publish set up.
    server_.script("GET", artifact_target(version), {std::move(download)});
  }

  static std::string json_string(const std::string& text) { return nlohmann::json(text).dump(); }

  static inline TemporaryDirectory* keys_ = nullptr;
  static inline MinisignKey* signing_key_ = nullptr;
  static inline MinisignKey* other_key_ = nullptr;

  https::LoopbackServer server_;
  TemporaryDirectory home_;
  std::shared_ptr<test_support::engine::RecordingEmitter> events_ =
      std::make_shared<test_support::engine::RecordingEmitter>();
  std::vector<fs::path> restarts_;
};

// Follows one release through check, announcement, install and restart. The check must come first,
// because the install request names only a version and depends on what the check found.
TEST_F(UpdateFacilityTest, SignedReleaseInstallsBesideThePreviousVersionAndRestartsIntoIt) {
  const std::string artifact = release_tar("0.2.0");
  publish("0.2.0", artifact, signing_key_->sign(artifact, signed_for("0.2.0")));
  auto updates = controller();

  const auto checked = run(updates->run_update_operation(true));
  ASSERT_TRUE(checked.has_value()) << checked.error();
  const auto announced = events_->events_named("update-available");
  ASSERT_EQ(announced.size(), 1U);
  // Compared byte for byte, so key order counts too. The feed's "notes" is announced as "body",
  // and the pub_date 2026-01-15T09:30:00Z turns into "2026-01-15 9:30:00.0 +00:00:00": no leading
  // zero on the hour, a fraction, and an offset down to seconds.
  EXPECT_EQ(
      announced[0].payload_json,
      R"({"version":"0.2.0","body":"Faster squats","date":"2026-01-15 9:30:00.0 +00:00:00"})");
  EXPECT_EQ(announced[0].target, runtime::to_window("main"));

  const auto outcome = run(updates->request_update_install("0.2.0"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, UpdateInstallOutcome::RestartRequested);
  // One restart, through the launcher link and not the versioned executable, so the process that
  // starts is whatever the link now points to.
  EXPECT_EQ(restarts_, std::vector{prefix() / "bin" / "pelmoranth"});
  EXPECT_EQ(updates->read_update_snapshot(), std::nullopt);

  // read_symlink returns the stored text without resolving it, so this also requires the new link
  // to stay relative.
  EXPECT_EQ(fs::read_symlink(prefix() / "bin" / "pelmoranth"),
            "../lib/pelmoranth/0.2.0/pelmoranth");
  EXPECT_EQ(read_text(prefix() / "bin" / "pelmoranth"), "#!new 0.2.0");
  EXPECT_EQ(read_text(versions() / "0.2.0" / "share" / "pelmoranth" / "notes.txt"), "notes");
  // The archive's mode 0755 has to survive unpacking, or the restarted launcher could not be
  // executed.
  EXPECT_NE(fs::status(versions() / "0.2.0" / "pelmoranth").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(read_text(versions() / "0.1.6" / "pelmoranth"), "#!old");
  // Exactly 0.1.6 and 0.2.0: neither a staging folder nor the downloaded artifact stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(versions()), fs::directory_iterator()), 2);
}

TEST_F(UpdateFacilityTest, LegacySignatureInstallsAndOnlyOneVersionIsKeptForRollBack) {
  auto updates = controller();
  // Both rounds use one controller, whose settings keep saying 0.1.6. After the first the tree
  // holds 0.1.6 and 0.2.0, after the second 0.2.0 and 0.3.0. The version kept for roll back is
  // therefore the one installed just before, not the one named in the settings.
  for (const std::string_view version : {"0.2.0", "0.3.0"}) {
    const std::string artifact = release_tar(version);
    // Only the 0.3.0 round asks sign for the legacy form, so both kinds of signature go through a
    // complete install.
    publish(version, artifact,
            signing_key_->sign(artifact, signed_for(version), version == "0.3.0"));
    ASSERT_TRUE(run(updates->run_update_operation(true)).has_value());
    const auto outcome = run(updates->request_update_install(std::string(version)));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
  }
  EXPECT_EQ(read_text(prefix() / "bin" / "pelmoranth"), "#!new 0.3.0");
  EXPECT_TRUE(fs::exists(versions() / "0.2.0" / "pelmoranth"));
  EXPECT_FALSE(fs::exists(versions() / "0.1.6"));
  EXPECT_EQ(std::distance(fs::directory_iterator(versions()), fs::directory_iterator()), 2);
}

// One row of the refusal table: what the feed serves and how the install must fail. The error is
// matched as a prefix because some messages carry further detail after it.
struct Refusal {
  const char* name;
  std::string artifact;
  std::string signature;
  std::optional<std::size_t> cut_after;
  std::string error;
};

// Each row breaks one thing and keeps the rest valid, so the expected message shows which check
// refused it.
TEST_F(UpdateFacilityTest, RefusedReleasesLeaveTheInstallUntouchedAndStayInstallable) {
  const std::string good = release_tar("0.2.0");
  const std::string comment = signed_for("0.2.0");
  std::string tampered = good;
  // Flips a single bit and keeps the length, so only a check of the content can notice.
  tampered[tampered.size() / 2] ^= 0x01;
  // Signs the comment for 0.1.5, then overwrites it in the signature text with the one for 0.2.0.
  // The file's own signature still holds; what fails is the second signature, which covers the
  // trusted comment.
  std::string changed_comment = signing_key_->sign(good, signed_for("0.1.5"));
  changed_comment.replace(changed_comment.find(signed_for("0.1.5")), comment.size(), comment);
  // An old release, signed as what it is, offered by the feed as a newer one.
  const std::string old_release = release_tar("0.1.5");
  // A gzip stream ends with a four-byte checksum and a four-byte length. Dropping the last four
  // bytes leaves the compressed data whole but the length missing. The row signs the shortened
  // file, so the signature passes and the unpacker has to notice.
  const std::string cut_trailer = good.substr(0, good.size() - 4);
  std::vector<TarEntry> deep_entries{
      {.name = "pelmoranth", .kind = Kind::File, .content = "#!new", .mode = 0755}};
  // Each round adds "d/", two characters, until the name is 80 long. That makes 40 nested folders,
  // beyond the limit of 32.
  for (std::string name; name.size() < std::size_t{2} * 40;) {
    name += "d/";
    deep_entries.push_back({.name = name, .kind = Kind::Folder, .content = {}, .mode = 0755});
  }
  // Signs with the right key and the right comment, so these archives get past the signature
  // checks and are refused for their contents.
  const auto signed_tar = [&](std::vector<TarEntry> entries) {
    std::string artifact = gzip_tar(entries);
    std::string signature = signing_key_->sign(artifact, comment);
    return std::pair{artifact, signature};
  };
  // Put first in the archives with a bad second entry, so that a missing executable cannot be the
  // reason for the refusal.
  const TarEntry executable{
      .name = "pelmoranth", .kind = Kind::File, .content = "#!new", .mode = 0755};
  const auto [escaping, escaping_signature] = signed_tar(
      {executable, {.name = "../x", .kind = Kind::File, .content = "outside", .mode = 0644}});
  const auto [absolute, absolute_signature] = signed_tar(
      {executable, {.name = "/tmp/x", .kind = Kind::File, .content = "outside", .mode = 0644}});
  const auto [linked, linked_signature] = signed_tar(
      {executable,
       {.name = "libx.so", .kind = Kind::SymbolicLink, .content = "/etc/passwd", .mode = 0777}});
  const auto [hard, hard_signature] =
      signed_tar({executable,
                  {.name = "copy", .kind = Kind::HardLink, .content = "pelmoranth", .mode = 0755}});
  const auto [headless, headless_signature] = signed_tar(
      {{.name = "bin/pelmoranth", .kind = Kind::File, .content = "#!new", .mode = 0755}});
  const auto [deep, deep_signature] = signed_tar(deep_entries);
  const std::string not_for_this_version =
      "the update's signature is not for the version 0.2.0 on linux-x86_64";

  // The tampered row expects the signature message and not the one for a damaged archive, which
  // holds the backend to verifying before it unpacks.
  const std::vector<Refusal> refusals{
      {"tampered artifact", tampered, signing_key_->sign(good, comment), std::nullopt,
       "the update's signature does not match the downloaded file"},
      {"another key", good, other_key_->sign(good, comment), std::nullopt,
       "the update was signed with another key"},
      {"changed trusted comment", good, changed_comment, std::nullopt,
       "the update's trusted comment does not match its signature"},
      {"old release offered as newer", old_release,
       signing_key_->sign(old_release, signed_for("0.1.5")), std::nullopt, not_for_this_version},
      {"signed for another platform", good,
       signing_key_->sign(good, "pelmoranth 0.2.0 linux-aarch64"), std::nullopt,
       not_for_this_version},
      {"trusted comment without the version", good,
       signing_key_->sign(good, "timestamp:1768470000\tfile:pelmoranth-0.2.0.tar.gz"), std::nullopt,
       not_for_this_version},
      {"gzip trailer cut", cut_trailer, signing_key_->sign(cut_trailer, comment), std::nullopt,
       "the update archive is damaged"},
      {"nested too deep", deep, deep_signature, std::nullopt,
       "the update archive nests names more than 32 levels deep"},
      {"truncated download", good, signing_key_->sign(good, comment), good.size() / 2,
       "the update download broke off"},
      {"name outside the folder", escaping, escaping_signature, std::nullopt,
       "the update archive holds the unsafe name \"../x\""},
      {"absolute name", absolute, absolute_signature, std::nullopt,
       "the update archive holds the absolute name \"/tmp/x\""},
      {"symbolic link", linked, linked_signature, std::nullopt,
       "the update archive holds the link \"libx.so\""},
      {"hard link", hard, hard_signature, std::nullopt,
       "the update archive holds the link \"copy\""},
      {"no executable", headless, headless_signature, std::nullopt,
       "the update archive holds no executable \"pelmoranth\" at its top"},
  };

  // Taken from the home folder and not just the prefix, so a file written beside .local would show
  // up as well.
  const auto before = tree_of(home_.path());
  auto updates = controller();
  // One controller serves the whole table, so a refusal that left it stuck or dirty would also
  // fail the rows after it.
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    publish("0.2.0", refusal.artifact, refusal.signature, refusal.cut_after);
    ASSERT_TRUE(run(updates->run_update_operation(true)).has_value());
    const auto outcome = run(updates->request_update_install("0.2.0"));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().starts_with(refusal.error)) << outcome.error();
    const auto snapshot = updates->read_update_snapshot();
    ASSERT_TRUE(snapshot.has_value());
    // A refused install falls back to Available with the error attached, so the user can try again
    // without a new check.
    EXPECT_EQ(snapshot->install_status, UpdateStatus::Available);
    EXPECT_EQ(snapshot->error, outcome.error());
    EXPECT_EQ(tree_of(home_.path()), before);
  }
  EXPECT_TRUE(restarts_.empty());
}

// The snapshot is taken before the leftovers are planted, so ending up equal to it means they were
// removed. The release carries a wrong key's signature: the sweep has to happen even when the
// install itself then fails.
TEST_F(UpdateFacilityTest, InstallFirstSweepsWhatKilledAndRefusedRunsLeftBehind) {
  const auto before = tree_of(home_.path());
  fs::create_directories(versions() / ".incoming-earlier1" / "share");
  write_text(versions() / ".incoming-earlier1" / "share" / "notes.txt", "notes");
  write_text(versions() / "network-Ab12Cd", "half a download");
  // A dangling link, as 0.2.0 is not installed. A sweep that tested it with exists(), which
  // follows links, would take it for absent and leave it there.
  fs::create_symlink("../lib/pelmoranth/0.2.0/pelmoranth", prefix() / "bin" / ".pelmoranth-abc123");
  const std::string artifact = release_tar("0.2.0");
  publish("0.2.0", artifact, other_key_->sign(artifact, signed_for("0.2.0")));
  auto updates = controller();
  ASSERT_TRUE(run(updates->run_update_operation(true)).has_value());
  const auto outcome = run(updates->request_update_install("0.2.0"));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("the update was signed with another key"))
      << outcome.error();
  EXPECT_EQ(tree_of(home_.path()), before);
}

TEST_F(UpdateFacilityTest, ArtifactDeclaredBeyond256MiBIsNotDownloaded) {
  const std::string artifact = release_tar("0.2.0");
  // The body is small and correctly signed; only the declared length is one byte over the cap,
  // 268435457 for 256 MiB. The refusal thus has to rest on the declared length.
  publish_declaring("0.2.0", artifact, signing_key_->sign(artifact, signed_for("0.2.0")),
                    std::to_string(artifact_size_cap + 1));
  const auto before = tree_of(home_.path());
  auto updates = controller();
  ASSERT_TRUE(run(updates->run_update_operation(true)).has_value());
  EXPECT_EQ(run(updates->request_update_install("0.2.0")),
            std::unexpected(std::string("the update download is larger than 256 MiB")));
  EXPECT_EQ(tree_of(home_.path()), before);
}

TEST_F(UpdateFacilityTest, OversizedDescriptionFailsTheCheck) {
  // The notes alone fill the cap, and the 30 bytes of JSON around them push the description past
  // it: 65566 bytes against 65536.
  std::string description =
      R"({"version":"0.2.0","notes":")" + std::string(release_description_cap, 'n') + "\"}";
  server_.script("GET", std::string(feed_target), {https::ScriptedAnswer::json(200, description)});
  auto updates = controller();
  const auto checked = run(updates->run_update_operation(true));
  EXPECT_EQ(
      checked,
      std::unexpected(std::string("the update feed's release description is larger than 64 KiB")));
  // A failed check leaves no update to install and announces none.
  EXPECT_EQ(updates->read_update_snapshot(), std::nullopt);
  EXPECT_TRUE(events_->events_named("update-available").empty());
}

// The feed offers the running version itself. Equal is not newer, so the check succeeds and finds
// nothing.
TEST_F(UpdateFacilityTest, FeedWithNothingNewerGivesNoUpdate) {
  const std::string artifact = release_tar("0.1.6");
  publish("0.1.6", artifact, signing_key_->sign(artifact, signed_for("0.1.6")));
  auto updates = controller();
  EXPECT_TRUE(run(updates->run_update_operation(true)).has_value());
  EXPECT_EQ(updates->read_update_snapshot(), std::nullopt);
  // Shows that the empty result came from asking the feed and not from skipping the request.
  EXPECT_EQ(server_.count("GET", feed_target), 1U);
}

TEST_F(UpdateFacilityTest, UnreachableMainWindowIsTheCheckResult) {
  const std::string artifact = release_tar("0.2.0");
  publish("0.2.0", artifact, signing_key_->sign(artifact, signed_for("0.2.0")));
  // Makes the announcement fail after the feed has been read and the release found.
  events_->fail_event("update-available", "the window \"main\" does not exist");
  auto updates = controller();
  EXPECT_EQ(run(updates->run_update_operation(true)),
            std::unexpected(std::string("the window \"main\" does not exist")));
  // The check reports the emitter's error, yet the release it found is kept and can still be
  // installed.
  EXPECT_EQ(updates->read_update_snapshot()->install_status, UpdateStatus::Available);
}

TEST_F(UpdateFacilityTest, CopyOutsideThePerUserInstallAnnouncesButDoesNotInstall) {
  const std::string artifact = release_tar("0.2.0");
  publish("0.2.0", artifact, signing_key_->sign(artifact, signed_for("0.2.0")));
  const auto before = tree_of(home_.path());
  // Without a layout the check and the announcement work as usual; only the install is refused.
  auto updates = controller(false);
  ASSERT_TRUE(run(updates->run_update_operation(true)).has_value());
  EXPECT_EQ(events_->events_named("update-available").size(), 1U);

  const auto outcome = run(updates->request_update_install("0.2.0"));
  EXPECT_EQ(outcome, std::unexpected(std::string("this copy of Pelmoranth does not run from its "
                                                 "per-user installation, so it cannot install "
                                                 "updates")));
  // The refusal comes before any download, so no traffic is spent on an artifact that could not be
  // installed.
  EXPECT_EQ(server_.count("GET", artifact_target("0.2.0")), 0U);
  EXPECT_EQ(tree_of(home_.path()), before);
}

TEST(UnpackReleaseArchive, RefusesArchivesBeyondItsCapsAndLeavesNoFolder) {
  TemporaryDirectory folder;
  // Runs the unpacker by itself, with no feed or signature, on a descriptor that the caller opens
  // and closes. Small caps make the limits testable with tiny archives.
  const auto unpack = [&](const std::string& artifact, UnpackCaps caps) {
    write_text(folder / "artifact", artifact);
    const int descriptor = ::open((folder / "artifact").c_str(), O_RDONLY | O_CLOEXEC);
    auto unpacked = unpack_release_archive(descriptor, folder / "unpacked", caps);
    ::close(descriptor);
    return unpacked;
  };
  // Three files of 10 bytes each, so 30 bytes and 3 entries are the exact totals the caps below
  // are set around.
  const std::string three_files =
      gzip_tar({{.name = "pelmoranth", .kind = Kind::File, .content = "0123456789", .mode = 0755},
                {.name = "a", .kind = Kind::File, .content = "0123456789", .mode = 0644},
                {.name = "b", .kind = Kind::File, .content = "0123456789", .mode = 0644}});
  // Both caps are inclusive: an archive that reaches them exactly still unpacks.
  EXPECT_TRUE(unpack(three_files, {.bytes = 30, .entries = 3}).has_value());
  // Clears the successful result, or the checks below that no folder is left would find this one.
  fs::remove_all(folder / "unpacked");

  // One byte less and the third file crosses the cap, when two are already written. The partly
  // filled folder has to be removed.
  EXPECT_EQ(unpack(three_files, {.bytes = 29, .entries = 3}),
            std::unexpected(std::string("the update unpacks to more than 29 bytes")));
  EXPECT_FALSE(fs::exists(folder / "unpacked"));
  EXPECT_EQ(unpack(three_files, {.bytes = 30, .entries = 2}),
            std::unexpected(std::string("the update archive holds more than 2 entries")));
  EXPECT_FALSE(fs::exists(folder / "unpacked"));

  // "a" and "./a" name the same file once normalised, so the second would overwrite the first. The
  // error quotes the name as the archive spells it.
  const std::string twice =
      gzip_tar({{.name = "a", .kind = Kind::File, .content = "1", .mode = 0644},
                {.name = "./a", .kind = Kind::File, .content = "2", .mode = 0644}});
  EXPECT_EQ(unpack(twice, {}),
            std::unexpected(std::string("the update archive holds \"./a\" twice")));
  EXPECT_TRUE(
      unpack("not a gzip'd tar at all", {}).error().starts_with("the update archive is damaged: "));
  EXPECT_FALSE(fs::exists(folder / "unpacked"));
}

// The layout is found only when both halves agree: the executable's path has the form
// lib/pelmoranth/version/pelmoranth, and a launcher link in bin leads to it. The executable is
// never created here, so finding the layout must not depend on that file existing.
TEST(InstallLayout, IsFoundOnlyForTheVersionedExecutableBehindTheLauncher) {
  TemporaryDirectory home;
  const fs::path prefix = home / ".local";
  fs::create_directories(prefix / "lib" / "pelmoranth" / "0.1.6");
  fs::create_directories(prefix / "bin");
  const fs::path executable = prefix / "lib" / "pelmoranth" / "0.1.6" / "pelmoranth";
  EXPECT_EQ(install_layout_of(executable),
            std::nullopt);  // no launcher link yet
  fs::create_symlink("../lib/pelmoranth/0.1.6/pelmoranth", prefix / "bin" / "pelmoranth");
  ASSERT_TRUE(install_layout_of(executable).has_value());
  EXPECT_EQ(install_layout_of(executable)->prefix, prefix);
  // Neither path is the launcher's target: the first is shaped like a build folder, and the second
  // has the right depth but another name under lib.
  EXPECT_EQ(install_layout_of(home / "build" / "src" / "pelmoranth"), std::nullopt);
  EXPECT_EQ(install_layout_of(prefix / "lib" / "other" / "0.1.6" / "pelmoranth"), std::nullopt);
}

}  // namespace
}  // namespace pelmoranth::updates
