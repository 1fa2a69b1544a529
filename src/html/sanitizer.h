// An allow-list HTML sanitiser over the token stream of html/tokenizer.h.
//
// It filters tokens one by one and writes them back: an unclosed tag stays
// unclosed and nothing is re-nested. Kept text is written escaped; kept
// attributes are written as name="value" with the value escaped, so the
// output reads the same to any HTML parser whatever the input was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <re2/re2.h>

namespace tv::html {

// One allowed attribute: any value when pattern is null, else a value the
// pattern matches somewhere (anchor the pattern to match the whole value).
struct AttrRule {
  std::string name;
  const re2::RE2* pattern = nullptr;
};

// Sees the sanitised output as it is written and may rewrite what was just
// written: each kept start or end tag is out[at, out.size()) when it is
// called. finish sees the whole output.
class OutputHook {
 public:
  virtual ~OutputHook() = default;
  virtual void startTag(std::string& out, size_t at, std::string_view element) = 0;
  virtual void endTag(std::string& out, size_t at, std::string_view element) = 0;
  virtual void finish(std::string& out) = 0;
};

class Policy {
 public:
  Policy() = default;
  Policy(const Policy&) = delete;
  Policy& operator=(const Policy&) = delete;

  // Compiles a pattern owned by the policy (RE2 syntax, UTF-8).
  const re2::RE2* pattern(std::string_view expr);

  // Allows an element with the attributes of its own.
  void allowElement(std::string_view element, std::vector<AttrRule> attrs = {});
  // Allows an attribute on every allowed element.
  void allowGlobal(AttrRule rule);
  // The attribute holds a URL: kept only when relative or of an allowed
  // scheme, written back in its normal serialised form.
  void urlAttribute(std::string_view element, std::string_view attr);
  void allowScheme(std::string_view scheme);
  // A kept href on these elements adds the rel token "nofollow".
  void nofollowOn(std::string_view element);
  // These elements are dropped (start and matching end tag, content kept)
  // when no attribute is left.
  void dropWithoutAttributes(std::string_view element);
  // These elements are removed together with their content.
  void skipWithContent(std::string_view element);

  // Sanitises a fragment of HTML. Invalid UTF-8 reads as U+FFFD.
  std::string sanitize(std::string_view html, OutputHook* hook = nullptr) const;

 private:
  struct ElementRule {
    bool allowed = false;
    bool skip = false;    // removed with its content
    bool isVoid = false;  // has no end tag
    std::vector<AttrRule> attrs;
    std::vector<std::string> urlAttrs;
    bool nofollow = false;
    bool dropWhenBare = false;
  };
  // What cleanURL made of a value.
  enum class CleanURL { kRefused, kAsWritten, kRewritten };

  ElementRule& rule(std::string_view element);
  const ElementRule* find(std::string_view element) const;
  bool attributeAllowed(const ElementRule& el, std::string_view name, std::string_view value) const;
  // kAsWritten: `kept` is the value (trimmed); kRewritten: `rewritten` is.
  CleanURL cleanURL(std::string_view value, std::string_view& kept, std::string& rewritten) const;
  bool schemeAllowed(std::string_view scheme) const;

  std::vector<std::unique_ptr<re2::RE2>> patterns_;
  std::unordered_map<std::string, ElementRule> elements_;  // node addresses are stable
  // Open-addressed index of elements_ by name (a power of two of slots);
  // head holds the name's first eight bytes.
  struct IndexSlot {
    uint64_t head = 0;
    std::string_view name;
    const ElementRule* rule = nullptr;
  };
  std::vector<IndexSlot> index_;
  std::vector<AttrRule> global_;
  std::vector<std::string> schemes_;  // lower case; a few
};

}  // namespace tv::html
