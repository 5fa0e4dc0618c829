/*
 * Turns starting at login on and off through a desktop entry in the user's autostart folder. The
 * file itself is the only state: querying looks at it, enabling writes it anew and disabling
 * removes it. The entry's command line is the launch path followed by the login arguments, each
 * quoted for the Exec key.
 */
#include "shell/login_entry.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "glib_support.hpp"
#include "shell/shell.hpp"

namespace pelmoranth::shell {
namespace {

constexpr std::string_view reserved_in_exec = " \t\n\"'\\><~|&;$*?#()`";

// One argument by the Desktop Entry quoting rules; a literal percent sign is doubled.
std::string exec_argument(const std::string& argument) {
  // For example, a b$c becomes "a b\$c" with its quotes, 50% becomes 50%% without any, and an
  // empty argument becomes a pair of quotes, since it would otherwise vanish from the command
  // line.
  std::string quoted;
  const bool needs_quotes =
      argument.empty() || argument.find_first_of(reserved_in_exec) != std::string::npos;
  for (const char c : argument) {
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    // Inside double quotes only these four characters need a backslash; the other reserved ones
    // are covered by the quotes.
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  return needs_quotes ? "\"" + quoted + "\"" : quoted;
}

std::string entry_text(const std::string& executable, const std::vector<std::string>& arguments) {
  auto* file = g_key_file_new();
  constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_TYPE,
                        G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_NAME, "Pelmoranth");
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_COMMENT, "Squat break reminders");
  // The key file escapes backslashes again as it stores the string, so the value passed here
  // carries the Exec quoting alone.
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        desktop_exec_value(executable, arguments).c_str());
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_ICON, "com.pelmoranth.desktop");
  g_key_file_set_boolean(file, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(file, group, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  gchar* data = g_key_file_to_data(file, &length, nullptr);
  std::string text(data, length);
  g_free(data);
  g_key_file_free(file);
  return text;
}

// A file that cannot be loaded, or that lacks the key, counts as not hidden. Desktop entries use
// Hidden=true to mean that the entry is to be treated as deleted.
bool marked_hidden(const std::filesystem::path& file) {
  auto* keys = g_key_file_new();
  const bool hidden =
      g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr) != FALSE &&
      g_key_file_get_boolean(keys, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN,
                             nullptr);
  g_key_file_free(keys);
  return hidden;
}

}  // namespace

std::string desktop_exec_value(const std::string& executable,
                               const std::vector<std::string>& arguments) {
  // GIO looks the program up before it expands "%%", so a path with a percent sign is found only
  // when env stands first and receives the expanded path.
  std::string value = executable.find('%') == std::string::npos ? "" : "env ";
  // The path /opt/50%/app thus gives env /opt/50%%/app, while /opt/app stands alone.
  value += exec_argument(executable);
  for (const auto& argument : arguments) value += " " + exec_argument(argument);
  return value;
}

std::expected<bool, std::string> LoginEntry::query() const {
  struct stat status {};
  if (::stat(file_.c_str(), &status) != 0) {
    // No file means that starting at login is off, which is an answer and not an error.
    if (errno == ENOENT) return false;
    return std::unexpected("the login entry " + file_.string() +
                           " could not be read: " + std::strerror(errno));
  }
  // stat follows symbolic links, so a link to a regular file counts as an entry; a folder of that
  // name does not.
  return S_ISREG(status.st_mode) && !marked_hidden(file_);
}

std::expected<void, std::string> LoginEntry::enable() const {
  const auto folder = file_.parent_path();
  // Succeeds when the folder already exists; 0700 applies only to folders created here.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return std::unexpected("the autostart folder " + folder.string() +
                           " could not be created: " + std::strerror(errno));
  }
  const auto text = entry_text(executable_, arguments_);
  GError* error = nullptr;
  // Written to a temporary file, flushed, then renamed over the entry.
  const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                        G_FILE_SET_CONTENTS_DURABLE);
  if (g_file_set_contents_full(file_.c_str(), text.data(), static_cast<gssize>(text.size()), flags,
                               0644, &error) == FALSE) {
    return std::unexpected("the login entry could not be written: " + error_text(error));
  }
  return {};
}

std::expected<void, std::string> LoginEntry::disable() const {
  // An entry that is already gone is the wanted result, so disabling twice succeeds.
  if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected("the login entry " + file_.string() +
                           " could not be removed: " + std::strerror(errno));
  }
  return {};
}

std::string launched_executable(const std::string& first_argument) {
  // A slash means the name is a path, as in a shell. It is resolved against the current working
  // directory, so this must run before that changes.
  if (first_argument.find('/') != std::string::npos)
    return std::filesystem::absolute(first_argument).string();
  gchar* found = g_find_program_in_path(first_argument.c_str());
  // A name not found on the search path is returned as it is, leaving the lookup to whoever starts
  // it.
  if (found == nullptr) return first_argument;
  std::string path = found;
  g_free(found);
  return path;
}

LoginEntry program_login_entry(const ShellHandle& app) {
  const auto folder = std::filesystem::path(g_get_user_config_dir()) / "autostart";
  const auto arguments = app.arguments();
  const std::string executable =
      arguments.empty() ? std::string() : launched_executable(arguments.front());
  const auto login = app.login_arguments();
  return LoginEntry(folder / (app.context().identifier + ".desktop"), executable,
                    {login.begin(), login.end()});
}

}  // namespace pelmoranth::shell
