// Error service, diagnostics and the output sink of the host's system services.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "korba/exception.hpp"
#include "korba/korba.h"

namespace {

// A decoder claims the codes first .. first + count - 1 and is handed its table on each call.
struct Decoder {
  int first;
  int count;
  ERROR_decoder_fn_t fn;
  const void* table;
};

std::vector<Decoder>& decoders() {
  static std::vector<Decoder> list;
  return list;
}
// Counts successful registrations only; rejected ones are not counted.
int registrations = 0;

// With no sink set, KORBA_emit writes to the standard streams.
KORBA_sink_fn_t sink = nullptr;
void* sink_user = nullptr;

// A declared but unset flag is stored as false, so it is known and still reads 0.
std::map<std::string, bool>& debug_flags() {
  static std::map<std::string, bool> flags;
  return flags;
}

// Formats in two passes: it measures on a copy of args, because a va_list is consumed by use, and
// then writes into a string of exactly that length. The size passed includes room for the
// terminator, which std::string keeps after its data. A null format, an error or empty text gives
// an empty string.
std::string vformat(const char* format, va_list args) {
  if (format == nullptr) return {};
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

// Builds "file:line: text", with "?" for a null file; for example "a.c", 12, "bad" gives "a.c:12:
// bad".
std::string positioned(const char* file, int line, const std::string& text) {
  return std::string(file != nullptr ? file : "?") + ":" + std::to_string(line) + ": " + text;
}

}  // namespace

namespace KBX::Error {

Exception::Exception(int code, std::string text, const char* file, int line)
    : code_(code), text_(std::move(text)), file_(file != nullptr ? file : ""), line_(line) {}

// Each call overwrites the position, so the last one noted is kept.
void Exception::note(const char* file, int line) {
  file_ = file != nullptr ? file : "";
  line_ = line;
}

Severe Severe::Convert(const std::exception& error) { return Severe(kConvertedCode, error.what()); }

}  // namespace KBX::Error

namespace KBX::System {
std::FILE* KORBA_fopen(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) return nullptr;
  return std::fopen(name, mode);
}
}  // namespace KBX::System

extern "C" {

int MACH__checking_level = 0;

void KORBA_set_sink(KORBA_sink_fn_t fn, void* user) {
  sink = fn;
  sink_user = user;
}

// A set sink receives every channel. Without one, the listing channel goes to stdout and all
// others to stderr, flushed at once so the text keeps its order with other output.
void KORBA_emit(KORBA_channel_t channel, const char* text) {
  if (text == nullptr) return;
  if (sink != nullptr) {
    sink(channel, text, sink_user);
    return;
  }
  std::FILE* stream = channel == KORBA_CHANNEL_LISTING ? stdout : stderr;
  std::fputs(text, stream);
  std::fflush(stream);
}

int ERROR_register_decoder_fn(int first, int count, ERROR_decoder_fn_t decoder, const void* table) {
  if (decoder == nullptr || count < 1) return 1;
  decoders().push_back({first, count, decoder, table});
  ++registrations;
  return 0;
}

// Decoders are tried in registration order, and the first non-null text wins. Where ranges
// overlap, a decoder that returns null passes the code on to the next.
const char* ERROR_decode(int code) {
  for (const Decoder& d : decoders()) {
    if (code >= d.first && code - d.first < d.count) {
      if (const char* text = d.fn(code, d.table)) return text;
    }
  }
  return nullptr;
}

const char* ERROR_decode_in_table(int code, const void* table) {
  // Code 0 ends the table, so it can never be found.
  if (table == nullptr || code == 0) return nullptr;
  for (auto* entry = static_cast<const ERROR_table_entry_t*>(table); entry->code != 0; ++entry) {
    if (entry->code == code) return entry->text;
  }
  return nullptr;
}

int ERROR_ask_decoder_count(void) { return registrations; }

// The message is formatted before the throw, and the exception carries it with the code and
// position.
void ERROR_raise(const char* file, int line, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  throw KBX::Error::Exception(code, std::move(text), file, line);
}

// Only emits the message; it neither throws nor stops the process.
void ERROR_internal(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = positioned(file, line, vformat(format, args));
  va_end(args);
  KORBA_emit(KORBA_CHANNEL_INTERNAL, text.c_str());
}

void ERROR_assertion_failed(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = positioned(file, line, vformat(format, args));
  va_end(args);
  KORBA_emit(KORBA_CHANNEL_ASSERTION, text.c_str());
}

void ERROR_lprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  KORBA_emit(KORBA_CHANNEL_LOG, text.c_str());
}

// Reads the caller's va_list; the caller starts and ends it.
void ERROR_vnote(const char* file, int line, const char* format, va_list args) {
  const std::string text = positioned(file, line, vformat(format, args));
  KORBA_emit(KORBA_CHANNEL_NOTE, text.c_str());
}

// An unknown flag answers 0, and with declare it is added as unset. A flag that already exists
// keeps its value.
int RDEBUG_ask_flag(const char* name, bool declare) {
  if (name == nullptr) return 0;
  auto found = debug_flags().find(name);
  if (found == debug_flags().end()) {
    if (declare) debug_flags().emplace(name, false);
    return 0;
  }
  return found->second ? 1 : 0;
}

void RDEBUG_set_flag(const char* name, bool value) {
  // Creates the flag when it is unknown.
  if (name != nullptr) debug_flags()[name] = value;
}

// Returns the text unchanged.
const char* nat110(const char* text) { return text; }

}  // extern "C"
