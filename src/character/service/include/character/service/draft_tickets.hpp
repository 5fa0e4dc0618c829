// A draft ticket: the small file ({characterId, expiresAt, draftToken}, at most 4 KiB, strict
// JSON) in which the character service's pages hand the user a draft, opened with the program
// from the desktop or named on its command line. Here are its file type, how a launch's arguments
// name one, and its reading into the draft's capability record. The ticket file is never changed,
// and its token is wiped as soon as it is in the capability record.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "character/service/draft_ledger.hpp"

namespace pelmoranth::character::service {

// A draft ticket's file type, as the desktop entry declares it.
inline constexpr std::string_view draft_ticket_mime_type = "application/x-pelmoranth-draft";
inline constexpr std::string_view draft_ticket_extension = ".pelmoranth-draft";
inline constexpr std::size_t max_draft_ticket_bytes = 4096;

// The draft ticket among a launch's arguments (the executable's path first, then the files the
// desktop handed over), made absolute against the launch's working directory; none without one.
[[nodiscard]] std::optional<std::filesystem::path> find_draft_ticket_argument(
    std::span<const std::string> arguments, const std::filesystem::path& working_directory);

// What a ticket hands over: its draft's id and the capability record (kind 1) built of its token
// and expiry.
struct DraftTicketContents {
  std::string character_id;
  SecureBytes capability;
};

// Reads the ticket strictly; InvalidTicket when it cannot be read or is not a ticket.
[[nodiscard]] std::expected<DraftTicketContents, DraftAdoptionError> read_draft_ticket(
    const std::filesystem::path& path);

}  // namespace pelmoranth::character::service
