#include "media/library_messages.h"

#include <stdio.h>
#include <sys/types.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace Tormel::Vorna::Core::Media {
namespace {

thread_local const std::string *t_file = nullptr;
// A library's line until its newline arrives (or its call ends).
thread_local std::string t_line;

FILE *g_original = nullptr;
FILE *g_original_stdout = nullptr;
std::string g_prefix;

// The lines said of each file so far. A file is opened more than once
// (its tags, then spans of it measured side by side), and each open makes
// the decoder say the same of it again.
std::mutex g_said_mutex;
std::set<std::string> g_said;

bool SaidBefore(std::string_view line, const std::string &file) {
  std::string key = file;
  key += '\0';
  key += line;
  std::lock_guard<std::mutex> lock(g_said_mutex);
  return !g_said.insert(std::move(key)).second;
}

void EmitLine(std::string_view line, const std::string &file) {
  if (line.substr(0, 6) == "Note: ") line.remove_prefix(6);
  if (line.empty() || SaidBefore(line, file)) return;
  std::fprintf(g_original, "%s: '%s': %.*s\n", g_prefix.c_str(), file.c_str(),
               static_cast<int>(line.size()), line.data());
}

void EmitComplete(const std::string &file) {
  size_t start = 0;
  for (size_t end; (end = t_line.find('\n', start)) != std::string::npos; start = end + 1)
    EmitLine(std::string_view(t_line).substr(start, end - start), file);
  t_line.erase(0, start);
}

ssize_t Write(void *, const char *data, size_t size) {
  if (t_file == nullptr)
    return std::fwrite(data, 1, size, g_original) == size ? static_cast<ssize_t>(size) : -1;
  t_line.append(data, size);
  EmitComplete(*t_file);
  return static_cast<ssize_t>(size);
}

// What a library prints on stdout is a message too, and must not land in
// the audio `-o -` writes there.
ssize_t WriteOut(void *, const char *data, size_t size) {
  if (t_file == nullptr)
    return std::fwrite(data, 1, size, g_original_stdout) == size ? static_cast<ssize_t>(size) : -1;
  return Write(nullptr, data, size);
}

FILE *Route(cookie_write_function_t *write) {
  FILE *route = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, write, nullptr, nullptr});
  if (route != nullptr) std::setvbuf(route, nullptr, _IONBF, 0);
  return route;
}

}  // namespace

LibraryFileScope::LibraryFileScope(const std::string &path) : outer_(t_file) { t_file = &path; }

LibraryFileScope::~LibraryFileScope() {
  // A line the library left without its newline is still the file's.
  if (!t_line.empty() && g_original != nullptr) {
    t_line += '\n';
    EmitComplete(*t_file);
  }
  t_file = outer_;
}

bool RouteLibraryMessages(const char *prefix) {
  if (g_original != nullptr) return true;
  FILE *route = Route(Write);
  FILE *route_out = Route(WriteOut);
  if (route == nullptr || route_out == nullptr) {
    if (route != nullptr) std::fclose(route);
    if (route_out != nullptr) std::fclose(route_out);
    return false;
  }
  g_prefix = prefix;
  g_original = stderr;
  g_original_stdout = stdout;
  stderr = route;
  stdout = route_out;
  return true;
}

}  // namespace Tormel::Vorna::Core::Media
