/*
 * Finds a draft ticket among the program's arguments and turns the file into a character id and a
 * capability record. The path goes through read_ticket_text, which bounds and reads the file, then
 * through the strict JSON record for DraftTicket, and the expiry and token are finally joined by
 * build_draft_capability. Ticket text and token are held in SecureBytes all the way. Whatever goes
 * wrong in reading or parsing comes out as InvalidTicket.
 */
#include "character/service/draft_tickets.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "files/descriptor.hpp"
#include "json/json.hpp"

namespace pelmoranth::character::service {

namespace fs = std::filesystem;

namespace {

// The token is read straight into a buffer that wipes itself, so no way out of the reading leaves
// a copy of it behind.
struct DraftTicket {
  std::string character_id;
  std::string expires_at;
  SecureBytes draft_token;
};

std::optional<SecureBytes> read_ticket_text(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting when the path names a pipe without a writer, and
  // O_NOCTTY keeps a terminal from becoming the controlling one. Both come before the file type is
  // known.
  const files::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return std::nullopt;
  struct stat info {};
  // The type and size are taken from the open descriptor, not the path, so they describe the very
  // file that is read next.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > max_draft_ticket_bytes) {
    return std::nullopt;
  }
  // One byte more than a ticket may hold shows a file that grew after it was measured.
  SecureBytes text(max_draft_ticket_bytes + 1, '\0');
  const auto filled = files::read_up_to(
      file.get(), std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  if (!filled || *filled > max_draft_ticket_bytes) return std::nullopt;
  text.resize(*filled);
  return text;
}

}  // namespace
}  // namespace pelmoranth::character::service

// This and the record below must be declared before read_draft_ticket uses read_json on
// DraftTicket, which is why the service namespace is closed and opened again around them.
template <>
struct pelmoranth::json::JsonValue<pelmoranth::crypto::SecureBytes> {
  static std::expected<void, JsonError> read(JsonReader& reader, crypto::SecureBytes& out) {
    const JsonEvent& event = reader.take();
    if (event.token != JsonToken::String)
      return std::unexpected(reader.invalid_type(event, "a string"));
    // Copies the token directly into wiping storage, without an ordinary string in between.
    out = crypto::secure_copy(reader.text(event));
    return {};
  }
};

template <>
struct pelmoranth::json::JsonRecord<pelmoranth::character::service::DraftTicket> {
  using Ticket = pelmoranth::character::service::DraftTicket;
  static constexpr std::string_view name = "DraftTicket";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(field("characterId", &Ticket::character_id),
                                                 field("expiresAt", &Ticket::expires_at),
                                                 field("draftToken", &Ticket::draft_token));
};

namespace pelmoranth::character::service {

std::optional<fs::path> find_draft_ticket_argument(std::span<const std::string> arguments,
                                                   const fs::path& working_directory) {
  // Skips the program name. The minimum keeps the offset within an empty argument list, where
  // subspan(1) would be undefined.
  for (const std::string& argument :
       arguments.subspan(std::min<std::size_t>(1, arguments.size()))) {
    if (!argument.ends_with(draft_ticket_extension) || argument.starts_with("-")) continue;
    const fs::path path =
        argument.starts_with("file://") ? fs::path(argument.substr(7)) : fs::path(argument);
    return path.is_absolute() ? path : working_directory / path;
  }
  return std::nullopt;
}

std::expected<DraftTicketContents, DraftAdoptionError> read_draft_ticket(const fs::path& path) {
  auto text = read_ticket_text(path);
  if (!text) return std::unexpected(DraftAdoptionError::InvalidTicket);
  auto ticket = json::read_json<DraftTicket>(crypto::view_of(*text));
  if (!ticket) return std::unexpected(DraftAdoptionError::InvalidTicket);
  SecureBytes record =
      build_draft_capability(ticket->expires_at, crypto::view_of(ticket->draft_token));
  return DraftTicketContents{std::move(ticket->character_id), std::move(record)};
}

}  // namespace pelmoranth::character::service
