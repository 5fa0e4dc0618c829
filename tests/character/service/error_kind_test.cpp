/*
 * Checks the table that gives each error kind its texts: names and messages must be distinct
 * across the kinds, while command codes may be shared in one known case. The first test gathers
 * the texts in sets, where a duplicate shows as a missing entry. The second holds the wording for
 * one kind against its code.
 */
#include "character/service/error_kind.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pelmoranth::character::service {
namespace {

using enum CharacterErrorKind;

TEST(CharacterErrorKind, EveryKindHasItsOwnNameAndDisplayTextAndCommandCode) {
  // The list is written by hand, so a new kind is covered only once it is added here.
  const CharacterErrorKind kinds[] = {Validation,
                                      InvalidPrompt,
                                      UnsafeRequest,
                                      InvalidReference,
                                      ReferenceTooLarge,
                                      UnsupportedReferenceFormat,
                                      InvalidReferenceDimensions,
                                      InputsLocked,
                                      Vault,
                                      Network,
                                      Package,
                                      NotReady,
                                      Character};
  std::set<std::string_view> names;
  std::set<std::string_view> messages;
  std::set<std::string_view> codes;
  for (const auto kind : kinds) {
    const auto& texts = character_error_texts(kind);
    // The entry must carry the kind it was asked for, which catches a table whose rows are out of
    // step with the enum.
    EXPECT_EQ(texts.kind, kind);
    names.insert(texts.name);
    messages.insert(texts.message);
    codes.insert(texts.code);
    EXPECT_FALSE(texts.display.empty());
  }
  EXPECT_EQ(names.size(), std::size(kinds));
  EXPECT_EQ(messages.size(), std::size(kinds));
  // Validation and Character share the code "character".
  EXPECT_EQ(codes.size(), std::size(kinds) - 1);
  EXPECT_EQ(character_error_texts(Validation).code, character_error_texts(Character).code);
}

TEST(CharacterErrorKind, ReconcilerAndCommandSeeDifferentTextsForANetworkFailure) {
  EXPECT_EQ(format_character_error(Network), "the character service is temporarily unavailable");
  EXPECT_EQ(character_error_texts(Network).code, "network");
}

}  // namespace
}  // namespace pelmoranth::character::service
