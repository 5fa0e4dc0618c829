// The memory secret store's name and value rules, and every outcome of the capability parser.
#include <gtest/gtest.h>

#include "character/service/secrets.hpp"
#include "records/time_text.hpp"

namespace pelmoranth::character::service {
namespace {

std::string text(const SecureBytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The parse result is dereferenced unchecked, so callers must pass a well-formed time.
runtime::Instant at(std::string_view rfc3339) {
  return runtime::Instant(*records::parse_rfc3339(rfc3339));
}

// The rows show names of 1 to 128 characters passing when they start with a lower-case letter or a
// digit, with '-' and '_' allowed further in, and values of 1 to 8192 bytes. Breaking either limit
// gives InvalidRequest.
TEST(MemorySecretStore, AppliesTheNameAndValueRulesBeforeAnythingIsStored) {
  struct Case {
    std::string name;
    std::size_t value_bytes;
    bool accepted;
  };
  const Case cases[] = {
      {std::string(128, 'a'), 1, true},
      {std::string(129, 'a'), 1, false},
      {"", 1, false},
      {"0draft-id_1", 1, true},
      {"_draft", 1, false},
      {"-draft", 1, false},
      {"Draft", 1, false},
      {"draft.json", 1, false},
      {"draft", 8192, true},
      {"draft", 8193, false},
      {"draft", 0, false},
  };
  for (const Case& c : cases) {
    // A new store per row keeps the rows apart: the 8193-byte row expects NotFound for "draft",
    // and the 8192-byte value stored by the row before it would turn that into a hit.
    MemorySecretStore store;
    const auto stored =
        store.store_secret(c.name, draft_capability_kind, std::string(c.value_bytes, 'v'));
    EXPECT_EQ(stored.has_value(), c.accepted) << c.name.substr(0, 12) << " " << c.value_bytes;
    if (!c.accepted) {
      EXPECT_EQ(stored.error(), SecretStoreError::InvalidRequest);
      // A refused row is probed with a load to show that nothing was kept. The load checks the
      // name as well, so "_draft" gives InvalidRequest again, while "draft" with 0 bytes gives
      // NotFound.
      if (!c.name.empty() && c.name.size() <= 128) {
        EXPECT_EQ(store.load_secret(c.name, draft_capability_kind).error(),
                  is_valid_secret_name(c.name) ? SecretStoreError::NotFound
                                               : SecretStoreError::InvalidRequest);
      }
    }
  }
  MemorySecretStore store;
  EXPECT_EQ(store.delete_secret("Bad", 1).error(), SecretStoreError::InvalidRequest);
}

TEST(MemorySecretStore, KeepsTheLastValueHandsOutCopiesAndForgetsDeletedOnes) {
  MemorySecretStore store;
  EXPECT_FALSE(store.is_persistent());
  EXPECT_TRUE(store.probe_secret_store());
  ASSERT_TRUE(store.store_secret("draft", 1, "first"));
  ASSERT_TRUE(store.store_secret("draft", 1, "second"));
  ASSERT_TRUE(store.store_secret("draft", 2, "other kind"));
  auto copy = store.load_secret("draft", 1);
  ASSERT_TRUE(copy);
  EXPECT_EQ(text(*copy), "second");
  // Six bytes are written because "second" has six; a copy that shared the store's memory would
  // make the next load read "xxxxxx".
  copy->assign(6, 'x');
  EXPECT_EQ(text(*store.load_secret("draft", 1)), "second");
  EXPECT_TRUE(store.delete_secret("draft", 1));
  EXPECT_EQ(store.load_secret("draft", 1).error(), SecretStoreError::NotFound);
  EXPECT_EQ(store.delete_secret("draft", 1).error(), SecretStoreError::NotFound);
  EXPECT_EQ(text(*store.load_secret("draft", 2)), "other kind");
}

TEST(DraftCapability, ParsesEveryShapeOfRecord) {
  const std::string token = std::string(draft_token_prefix) + std::string(43, 'A');
  const std::string label(capability_label_line);
  // The instant of expiry already counts as expired, so 10:00:00Z is Expired while 10:00:01Z is
  // Valid. The row with 11:00:01+01:00 is that same 10:00:01Z, one second ahead.
  const runtime::Instant now = at("2026-01-05T10:00:00Z");
  // Text without the label stem is a separate successful result, not an error. Once the stem
  // matches, a wrong version, token or time makes the record Malformed.
  enum Outcome { Unlabelled, Valid, Expired, Malformed };
  struct Case {
    const char* name;
    std::string record;
    Outcome outcome;
  };
  // The time field may hold 64 bytes: 20 bytes up to and including the decimal point, 43 zeros and
  // "Z" make 64 and pass; 44 zeros make 65 and fail.
  const Case cases[] = {
      {"valid", label + "2026-01-05T10:00:01Z\n" + token, Valid},
      {"expires now", label + "2026-01-05T10:00:00Z\n" + token, Expired},
      {"expired", label + "2026-01-05T09:00:00+00:00\n" + token, Expired},
      {"offset and blank separator", label + "2026-01-05 11:00:01+01:00\n" + token, Valid},
      {"lower-case t and fraction", label + "2026-01-05t10:00:00.000000001Z\n" + token, Valid},
      {"short", "Pelmoranth", Unlabelled},
      {"no label", "a bare token without a label", Unlabelled},
      {"other version", std::string(capability_label_stem) + "v2\n2030-01-01T00:00:00Z\n" + token,
       Malformed},
      {"no line feed", label + "2030-01-01T00:00:00Z" + token, Malformed},
      {"47-byte token", label + "2030-01-01T00:00:00Z\n" + token.substr(1), Malformed},
      {"49-byte token", label + "2030-01-01T00:00:00Z\n" + token + "A", Malformed},
      {"no prefix", label + "2030-01-01T00:00:00Z\n" + "xxxxx" + std::string(43, 'A'), Malformed},
      {"plus", label + "2030-01-01T00:00:00Z\n" + token.substr(0, 47) + "+", Malformed},
      {"equals", label + "2030-01-01T00:00:00Z\n" + token.substr(0, 47) + "=", Malformed},
      {"65-byte time", label + "2030-01-01T00:00:00." + std::string(44, '0') + "Z\n" + token,
       Malformed},
      {"64-byte time", label + "2030-01-01T00:00:00." + std::string(43, '0') + "Z\n" + token,
       Valid},
      {"empty time", label + "\n" + token, Malformed},
      {"not a time", label + "tomorrow\n" + token, Malformed},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_draft_capability(c.record, now);
    switch (c.outcome) {
      case Malformed:
        EXPECT_FALSE(parsed.has_value()) << c.name;
        // EXPECT_FALSE does not end the test, and error() must not be called on a result that
        // holds a value.
        if (!parsed) {
          EXPECT_EQ(parsed.error(), CharacterErrorKind::Character) << c.name;
        }
        break;
      case Unlabelled:
        EXPECT_TRUE(parsed && std::holds_alternative<CapabilityUnlabelled>(*parsed)) << c.name;
        break;
      case Expired:
        EXPECT_TRUE(parsed && std::holds_alternative<CapabilityExpired>(*parsed)) << c.name;
        break;
      case Valid:
        ASSERT_TRUE(parsed && std::holds_alternative<CapabilityValid>(*parsed)) << c.name;
        EXPECT_EQ(text(std::get<CapabilityValid>(*parsed).token), token) << c.name;
        break;
    }
  }
}

// The expiry is 500 ns past the second: 499 ns is still valid and 500 ns is expired. A comparison
// cut to microseconds would see both instants as equal to the expiry and could not tell them
// apart.
TEST(DraftCapability, ComparesTheExpiryToTheNanosecond) {
  const std::string record = text(build_draft_capability(
      "2026-01-05T10:00:00.000000500Z", std::string(draft_token_prefix) + std::string(43, '-')));
  const runtime::Instant base = at("2026-01-05T10:00:00Z");
  EXPECT_TRUE(std::holds_alternative<CapabilityValid>(
      *parse_draft_capability(record, base + std::chrono::nanoseconds(499))));
  EXPECT_TRUE(std::holds_alternative<CapabilityExpired>(
      *parse_draft_capability(record, base + std::chrono::nanoseconds(500))));
}

}  // namespace
}  // namespace pelmoranth::character::service
