// korba: the host's exception classes.
#pragma once

#include <cstdio>
#include <exception>
#include <string>

namespace KBX::Error {

// A host error: a code, a text and the source positions noted on its way up.
class Exception : public std::exception {
 public:
  Exception(int code, std::string text, const char* file = nullptr, int line = 0);
  int askCode() const noexcept { return code_; }
  const std::string& askText() const noexcept { return text_; }
  // Notes a source position the exception passed through (the latest wins).
  void note(const char* file, int line);
  const std::string& askFile() const noexcept { return file_; }
  int askLine() const noexcept { return line_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int code_;
  std::string text_;
  std::string file_;
  int line_ = 0;
};

// A severe error made from a standard exception.
class Severe : public Exception {
 public:
  // Code of a severe error converted from a standard exception.
  static constexpr int kConvertedCode = 1;
  explicit Severe(int code, std::string text) : Exception(code, std::move(text)) {}
  static Severe Convert(const std::exception& error);
};

}  // namespace KBX::Error

namespace KBX::System {
// Opens a file as the host does (plain fopen here); null on failure.
std::FILE* KORBA_fopen(const char* name, const char* mode);
}  // namespace KBX::System
