// printf-style filling of translated texts that carry "%d" or "%s".
//
// Supported: %s, %d, %v and %% with the flags "-" and "0" and a width
// ("%04d"). Mistakes in a text never fail: a missing argument prints
// "%!d(MISSING)", a wrong verb "%!d(string=abc)", surplus arguments
// "%!(EXTRA string=x)", a lone trailing "%" prints "%!(NOVERB)".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace tv::i18n {

class FmtArg {
 public:
  FmtArg(int v) : v_(static_cast<int64_t>(v)) {}
  FmtArg(long v) : v_(static_cast<int64_t>(v)) {}
  FmtArg(long long v) : v_(static_cast<int64_t>(v)) {}
  FmtArg(unsigned v) : v_(static_cast<int64_t>(v)) {}
  FmtArg(unsigned long v) : v_(static_cast<int64_t>(v)) {}
  FmtArg(unsigned long long v) : v_(static_cast<int64_t>(v)) {}
  FmtArg(const char* s) : v_(std::string_view(s ? s : "")) {}
  FmtArg(std::string_view s) : v_(s) {}
  FmtArg(const std::string& s) : v_(std::string_view(s)) {}

  bool isInt() const { return v_.index() == 0; }
  int64_t asInt() const { return std::get<0>(v_); }
  std::string_view asString() const { return std::get<1>(v_); }

 private:
  std::variant<int64_t, std::string_view> v_;
};

std::string Sprintf(std::string_view format, std::initializer_list<FmtArg> args);

// Translation of key in lang used as the format: Tprintf(lang, "x.count", {n}).
std::string Tprintf(std::string_view lang, std::string_view key, std::initializer_list<FmtArg> args);

}  // namespace tv::i18n
