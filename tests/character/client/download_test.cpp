// The package download: retries, media type and size rules, and the one temporary file it leaves
// only on success.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_fixture.hpp"

namespace pelmoranth::character::client {
namespace {

using namespace test_support::character_client;

namespace fs = std::filesystem;
constexpr std::string_view media_type = "application/vnd.pelmoranth.character+zip";
// 16,777,216 bytes, the largest package accepted; the tests below send exactly this size and one
// byte more.
constexpr std::size_t cap = std::size_t{16} * 1024 * 1024;
const std::string download_target = "/v1/packages/download";

ScriptedAnswer package_answer(std::string body, std::string_view content_type = media_type) {
  ScriptedAnswer answer;
  answer.headers = {{"Content-Type", std::string(content_type)}};
  answer.body = std::move(body);
  return answer;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  // A missing folder counts as empty, because directory_iterator would throw for it.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// Reads from the descriptor's current position to the end, so the client must hand it over
// rewound. A second call on the same descriptor would return nothing.
std::string read_descriptor(int descriptor) {
  std::string content;
  char buffer[65536];
  for (ssize_t n; (n = ::read(descriptor, buffer, sizeof buffer)) > 0;)
    content.append(buffer, static_cast<std::size_t>(n));
  return content;
}

class DownloadTest : public ClientFixture {
 protected:
  DownloadTest() {
    authorization_.character_id = draft_id;
    authorization_.download_token = "download-secret";
    authorization_.expires_at = "2026-01-05T10:00:00Z";
  }
  ~DownloadTest() override { fs::remove_all(root_); }

  // Scripts the answers for the download address, then runs one download to its end, retries
  // included.
  Expected<DownloadedPackage> download(std::vector<ScriptedAnswer> answers) {
    server_.script("GET", download_target, std::move(answers));
    return run(client_->download_character_package(authorization_, folder_));
  }

  std::shared_ptr<const CharacterApiClient> client_ = make_client();
  records::DownloadAuthorizationWire authorization_;
  // mkdtemp writes the final name over the six X characters, so it needs a buffer it may change
  // and not a literal.
  fs::path root_ = [] {
    std::string pattern = (fs::temp_directory_path() / "pelmoranth-download-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  // Neither folder exists yet, so a download has to create both levels itself.
  fs::path folder_ = root_ / "characters" / ".staging";
};

TEST_F(DownloadTest, StreamsThePackageIntoOneFlushedTemporaryFile) {
  // More than one TLS record can carry, so the body arrives in several pieces that must be joined
  // in order.
  const std::string package(300'000, 'p');
  auto result = download({package_answer(package)});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->path().parent_path(), folder_);
  const std::string name = result->path().filename().string();
  // Eight characters of "network-" and six random ones make 14.
  ASSERT_EQ(name.size(), 14U);
  EXPECT_TRUE(name.starts_with("network-"));
  EXPECT_TRUE(std::ranges::all_of(
      name.substr(8), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
  EXPECT_EQ(read_descriptor(result->descriptor()), package);
  EXPECT_EQ(files_in(folder_).size(), 1U);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].header("Authorization"), "Download download-secret");

  { DownloadedPackage released = std::move(*result); }
  EXPECT_TRUE(files_in(folder_).empty()) << "releasing the package deletes its file";
}

TEST_F(DownloadTest, ABrokenFirstAttemptLeavesOnlyTheSecondAttemptsFile) {
  const std::string package(200'000, 'q');
  ScriptedAnswer cut = package_answer(package);
  // The connection breaks after 50,000 of 200,000 bytes, when part of the package may already be
  // on disk.
  cut.cut_after = 50'000;
  auto result = download({cut, package_answer(package)});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(server_.count("GET", download_target), 2U);
  // Exactly one path may remain, so the broken attempt's file has to be gone and not merely
  // unused.
  EXPECT_EQ(files_in(folder_), std::vector<fs::path>{result->path()});
  EXPECT_EQ(read_descriptor(result->descriptor()), package);
  ASSERT_EQ(waits_.size(), 1U);
  // The wait before the second attempt may fall anywhere from 80 to 120, so the test checks a
  // range and not one value.
  EXPECT_GE(waits_[0].count(), 80);
  EXPECT_LE(waits_[0].count(), 120);
}

TEST_F(DownloadTest, AcceptsExactly16MiB) {
  auto result = download({package_answer(std::string(cap, 'z'))});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(fs::file_size(result->path()), cap);
}

TEST_F(DownloadTest, RefusesWhatBreaksTheSizeOrTypeRulesAndLeavesNoFile) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    Kind kind;
  };
  // Lets a case announce a length that differs from the body it sends.
  auto declared = [](std::string body, std::string length) {
    ScriptedAnswer answer = package_answer(std::move(body));
    answer.declared_length = std::move(length);
    return answer;
  };
  // The kind shows which rule refused the answer: a bad declared length is an InvalidResponse,
  // while a body found too long or empty on reading, or a wrong media type, is a Package error.
  const std::vector<Case> cases{
      {"one byte over 16 MiB declared", declared("x", std::to_string(cap + 1)),
       Kind::InvalidResponse},
      {"declared zero", declared("", "0"), Kind::InvalidResponse},
      {"malformed length", declared("x", "1x"), Kind::InvalidResponse},
      {"one byte over 16 MiB sent without a length", declared(std::string(cap + 1, 'z'), ""),
       Kind::Package},
      {"empty body without a length", declared("", ""), Kind::Package},
      {"media type with a parameter",
       package_answer("x", "application/vnd.pelmoranth.character+zip; v=1"), Kind::Package},
      {"media type in capitals", package_answer("x", "APPLICATION/VND.PELMORANTH.CHARACTER+ZIP"),
       Kind::Package},
      {"another media type", package_answer("x", "application/zip"), Kind::Package},
      {"refused with an unknown code",
       ScriptedAnswer::json(401, R"({"code":"expired","message":""})"), Kind::Rejected},
      {"not found", ScriptedAnswer::json(404, ""), Kind::Rejected},
  };
  for (const Case& c : cases) {
    // The server's record grows across the cases, so each case compares with the count taken just
    // before it.
    const auto before = server_.requests().size();
    const auto result = download({c.answer});
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.kind) << c.name;
    EXPECT_EQ(server_.requests().size(), before + 1) << c.name << " is not tried again";
    EXPECT_TRUE(files_in(folder_).empty()) << c.name;
  }
}

TEST_F(DownloadTest, GivesUpAfterThreeBusyAnswersOrBrokenBodies) {
  // One scripted answer serves all three attempts here, and the error after the last one is
  // Network.
  EXPECT_EQ(download({ScriptedAnswer::json(503, "")}).error(), Kind::Network);
  EXPECT_EQ(server_.count("GET", download_target), 3U);
  ScriptedAnswer cut = package_answer(std::string(100'000, 'c'));
  cut.cut_after = 10;
  EXPECT_EQ(download({cut}).error(), Kind::Network);
  // The count runs on from the busy answers: three attempts there and three here make six.
  EXPECT_EQ(server_.count("GET", download_target), 6U);
  EXPECT_TRUE(files_in(folder_).empty());
}

TEST_F(DownloadTest, RefusesABadTokenBeforeCreatingAnythingButTheFolder) {
  authorization_.download_token = std::string(4097, 't');
  // Nothing is scripted, because the token has to be refused before a request is sent.
  EXPECT_EQ(run(client_->download_character_package(authorization_, folder_)).error(),
            Kind::Rejected);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(fs::is_directory(folder_));
}

TEST_F(DownloadTest, ReportsAFolderThatCannotBeCreated) {
  // A regular file in the middle of the path stops folder creation even for root.
  std::ofstream(root_ / "file") << "x";
  EXPECT_EQ(
      run(client_->download_character_package(authorization_, root_ / "file" / "sub")).error(),
      Kind::Package);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace pelmoranth::character::client
